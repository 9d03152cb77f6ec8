// The Windows metafile player: enumeration with a handle table, and every
// record played onto a context. A record's fields are read within the record
// only; a record that does not hold what its function needs stops playback.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/gdi/MetafileInternal.h"

namespace gdi {

namespace {

// Parameter words follow the size and function words.
constexpr size_t kParms = 6;

// Gives one record as 16-bit parameter words counted from zero after the six header bytes, so word
// 3 lies at byte 6 + 2 * 3 = 12. Players read all the fields they need, ask IsBad once, and only
// then draw, so a record cut short does not draw with made-up values.
class CMetaRecord {
public:
    CMetaRecord(const uint8_t* bytes, size_t size) : m_oReader(bytes, size) {}
    int16_t S(size_t word) { return m_oReader.I16(kParms + 2 * word); }
    uint16_t W(size_t word) { return m_oReader.U16(kParms + 2 * word); }
    // Two words, low word first.
    uint32_t D(size_t word) { return m_oReader.U32(kParms + 2 * word); }
    // Needs a record of at least kParms bytes, or the unsigned subtraction would wrap to a huge
    // count. PlayMetaRecord checks that before it builds the reader.
    size_t Words() const { return (m_oReader.Size() - kParms) / 2; }
    CRecordReader& Reader() { return m_oReader; }
    bool IsBad() const { return m_oReader.IsBad(); }
    // Plain pointer arithmetic with no range check: call HasWords for the words concerned before
    // reading through the pointer.
    const uint8_t* At(size_t word) const { return m_oReader.Bytes() + kParms + 2 * word; }
    // Takes 64-bit counts so that callers can double a count or multiply a size without wrapping
    // before the check is made.
    bool HasWords(uint64_t first, uint64_t count) const { return m_oReader.FitsArray(kParms + 2 * first, count, 2); }

private:
    CRecordReader m_oReader;
};

// Points of 16-bit coordinates, x before y.
bool ReadPoints16(CMetaRecord& r, size_t word, size_t count, std::vector<POINT>* points) {
    // The check comes before the resize, so a count larger than the record can hold does not cause
    // an allocation. Each point takes two words.
    if (!r.HasWords(word, uint64_t(count) * 2)) return false;
    points->resize(count);
    for (size_t i = 0; i < count; ++i) (*points)[i] = POINT{r.S(word + 2 * i), r.S(word + 2 * i + 1)};
    return true;
}

// The lowest free slot of the table, where a creation record puts its object.
bool StoreObject(HANDLETABLE* table, UINT objects, HGDIOBJ object) {
    if (!object) return false;
    // Takes over the object whichever way it ends: the table holds it, or it is deleted below.
    // With slots 0 and 2 in use and slot 1 empty, the next object goes to slot 1, and later
    // records name it by that index.
    for (UINT i = 0; i < objects; ++i) {
        if (!table->objectHandle[i]) {
            table->objectHandle[i] = object;
            return true;
        }
    }
    // No room: the object would be lost.
    DeleteObject(object);
    // The caller sees false just as for a failed creation, so a full table makes the record
    // eFailed, not eBad, and playback goes on.
    return false;
}

// An index past the table and an empty slot both give null, so callers need one test. A non-null
// answer also proves that the index is in range.
HGDIOBJ Slot(HANDLETABLE* table, UINT objects, uint32_t index) {
    return index < objects ? table->objectHandle[index] : nullptr;
}

// A DIB for a StretchDIBits-like call, or null with `bad` set when it does not fit.
bool DibAt(CMetaRecord& r, size_t word, UINT usage, SRecordDib* dib) {
    // The DIB's place is counted from the start of the whole record, header included: word 11
    // becomes byte 6 + 2 * 11 = 28. True says only that the DIB fits; callers still test bDrawable
    // before they draw with it.
    const uint8_t* record = r.Reader().Bytes();
    return ReadPackedRecordDib(record, r.Reader().Size(), kParms + 2 * uint64_t(word), usage, dib) == EDibResult::eOk;
}

// A device-dependent bitmap of the old blit records: its description, then its rows.
HBITMAP Bitmap16At(CMetaRecord& r, size_t word) {
    // The description's first word is passed over; width, height, row size and the planes and bits
    // follow it. Fields are read before IsBad is asked, and null is the one answer for a bitmap
    // that does not fit, has an odd format or cannot be made.
    const int16_t width = r.S(word + 1), height = r.S(word + 2);
    const uint16_t widthBytes = r.W(word + 3);
    const uint16_t planesAndBits = r.W(word + 4);
    // Two bytes share the word, planes in the low one: 0x0401 is one plane of 4 bits per pixel.
    const int planes = planesAndBits & 0xFF, bits = planesAndBits >> 8;
    if (r.IsBad() || width <= 0 || height <= 0 || planes != 1) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    // The rows follow the ten-byte description and the four-byte pointer field.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(bits) + 15) / 16 * 2;
    // Rows are padded to 16 bits: 9 pixels of 24 bits are 216 bits, (216 + 15) / 16 = 14 words, so
    // 28 bytes. A stated row size below that cannot hold the pixels.
    if (widthBytes < rowBytes) return nullptr;
    const size_t bitsAt = word + 7;
    if (!r.HasWords(bitsAt, uint64_t(widthBytes) / 2 * uint64_t(height))) return nullptr;
    // CreateBitmap expects rows padded to 16 bits and takes no row size, so rows of just that
    // length can be passed straight from the record.
    if (widthBytes == rowBytes) return CreateBitmap(width, height, 1, UINT(bits), r.At(bitsAt));
    // Longer rows are packed first. With 8 bytes stated and 4 needed, the first 4 bytes of each 8
    // are kept and the rest dropped; otherwise every row after the first would start in the wrong
    // place.
    std::vector<uint8_t> rows(size_t(rowBytes) * size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(rows.data() + size_t(rowBytes) * y, r.At(bitsAt) + size_t(widthBytes) * y, size_t(rowBytes));
    return CreateBitmap(width, height, 1, UINT(bits), rows.data());
}

// Draws a DDB with StretchBlt through a memory context.
BOOL BlitBitmap(HDC dc, HBITMAP bitmap, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop) {
    // Owns the bitmap from here on and deletes it, whether or not the blit succeeds, so the caller
    // must not use it afterwards.
    if (!bitmap) return FALSE;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // A null previous object means that the bitmap could not be selected, so nothing is drawn and
    // the call counts as failed.
    const BOOL done = previous && StretchBlt(dc, x, y, w, h, memory, xSrc, ySrc, wSrc, hSrc, rop);
    // The bitmap must leave the memory context before it is deleted, since GDI does not delete a
    // bitmap that is still selected.
    if (previous) SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return done;
}

// The region a slot holds, or null for an empty slot or another kind.
HRGN RegionSlot(HANDLETABLE* table, UINT objects, uint32_t index) {
    // The type is checked before the cast because a record may name any slot, and the table holds
    // pens, brushes, fonts and palettes beside regions.
    HGDIOBJ object = Slot(table, objects, index);
    return object && GetObjectType(object) == OBJ_REGION ? static_cast<HRGN>(object) : nullptr;
}

// The scans of a region record as a region: eBad when a scan runs past the
// record, eFailed when the region cannot be made.
EPlayResult ReadRegion16(CMetaRecord& r, HRGN* out) {
    // Word 5 is the count of scans. The scans start at word 11, after next, type, the two-word
    // object count, size, scan count, max scan and four words of bounds: 1 + 1 + 2 + 1 + 1 + 1 + 4
    // = 11.
    const uint16_t scans = r.W(5);
    if (r.IsBad()) return EPlayResult::eBad;
    std::vector<RECT> rects;
    size_t word = 11;
    for (uint32_t i = 0; i < scans; ++i) {
        // Count, top, bottom, count x-coordinates in left-right pairs, then the count again.
        if (!r.HasWords(word, 3)) return EPlayResult::eBad;
        // Counts x-coordinates, not pairs: a count of 4 describes two rectangles that share this
        // top and bottom.
        const uint16_t count = r.W(word);
        const int top = r.S(word + 1), bottom = r.S(word + 2);
        // An odd count would leave a left edge without its right one. The extra word is the
        // closing count, which must be present but is not compared with the first.
        if (count % 2 || !r.HasWords(word + 3, uint64_t(count) + 1)) return EPlayResult::eBad;
        for (size_t k = 0; k < count; k += 2) {
            const int left = r.S(word + 3 + k), right = r.S(word + 4 + k);
            // Empty or inverted spans are left out without failing the record; a region of no
            // rectangles at all is still handed on.
            if (left < right && top < bottom) rects.push_back(RECT{left, top, right, bottom});
        }
        // Three leading words, the coordinates and the closing count: with four coordinates the
        // scan takes 8 words, so the scan after one at word 11 starts at word 19.
        word += 4 + size_t(count);
    }
    // The scans' rectangles do not overlap; the region is built of them as they stand.
    std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    RGNDATAHEADER header{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()), DWORD(rects.size() * sizeof(RECT)),
                         RECT{}};
    std::memcpy(block.data(), &header, sizeof header);
    // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
    if (!rects.empty()) std::memcpy(block.data() + sizeof header, rects.data(), rects.size() * sizeof(RECT));
    *out = ExtCreateRegion(nullptr, DWORD(block.size()), reinterpret_cast<const RGNDATA*>(block.data()));
    return *out ? EPlayResult::eOk : EPlayResult::eFailed;
}

}  // namespace

// Plays one record by its function number. eBad means that the record does not hold what it needs
// and ends the enumeration; eFailed means that its call failed or it is not drawn, and the
// following records still play. Objects are made into, selected from and deleted from the caller's
// table, so records must come in metafile order.
EPlayResult PlayMetaRecord(HDC dc, HANDLETABLE* table, const uint8_t* bytes, size_t size, UINT objects) {
    // The function number lies in bytes 4 and 5, so a shorter record cannot even be identified.
    if (size < kParms) return EPlayResult::eBad;
    CMetaRecord r(bytes, size);
    const uint16_t function = LoadLE16(bytes + 4);
    if (!MetaRecordPassesLibraryCheck(bytes, size)) return EPlayResult::eBad;
    BOOL done = TRUE;
    std::vector<POINT> points;
    // A field read past the record outranks the call's own outcome: such a record is eBad even if
    // the call succeeded.
    auto result = [&](BOOL ok) { return r.IsBad() ? EPlayResult::eBad : ok ? EPlayResult::eOk : EPlayResult::eFailed; };
    switch (function) {
    // These change nothing on the context yet count as played, so a metafile that holds them can
    // still be reported as complete.
    case META_EOF:
    case META_ESCAPE:
    case META_SETRELABS:
    case META_SETMAPPERFLAGS:
    case META_SETLAYOUT: return EPlayResult::eOk;
    case META_SAVEDC: return result(SaveDC(dc) != 0);
    case META_RESTOREDC: {
        // Signed, because a negative level counts back from the current state: -1 restores the
        // latest SaveDC.
        const int level = r.S(0);
        return r.IsBad() ? EPlayResult::eBad : result(RestoreDC(dc, level));
    }
    case META_SETBKCOLOR: {
        const COLORREF c = r.D(0);
        // The colour is set only once both of its words are known to be present; result then turns
        // a short record into eBad.
        if (!r.IsBad()) SetBkColor(dc, c);
        return result(TRUE);
    }
    case META_SETTEXTCOLOR: {
        const COLORREF c = r.D(0);
        if (!r.IsBad()) SetTextColor(dc, c);
        return result(TRUE);
    }
    case META_SETBKMODE:
    case META_SETMAPMODE:
    case META_SETROP2:
    case META_SETPOLYFILLMODE:
    case META_SETSTRETCHBLTMODE:
    case META_SETTEXTCHAREXTRA:
    case META_SETTEXTALIGN: {
        // Extra spacing may be negative, so 0xFFFF is read as -1; the modes are unsigned, where
        // the same word is 65535.
        const int value = function == META_SETTEXTCHAREXTRA ? r.S(0) : r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        switch (function) {
        // These setters return the previous mode, and zero only on failure, so any non-zero answer
        // counts as played.
        case META_SETBKMODE: done = SetBkMode(dc, value) != 0; break;
        case META_SETMAPMODE: done = SetMapMode(dc, value) != 0; break;
        case META_SETROP2: done = SetROP2(dc, value) != 0; break;
        case META_SETPOLYFILLMODE: done = SetPolyFillMode(dc, value) != 0; break;
        case META_SETSTRETCHBLTMODE: done = SetStretchBltMode(dc, value) != 0; break;
        // Zero is a normal previous value for both the spacing and the alignment, so neither
        // answer is taken as a failure.
        case META_SETTEXTCHAREXTRA: SetTextCharacterExtra(dc, value); break;
        default: SetTextAlign(dc, UINT(value)); break;
        }
        return result(done);
    }
    // Coordinate pairs come y first.
    case META_SETWINDOWORG:
    case META_SETWINDOWEXT:
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
    case META_OFFSETWINDOWORG:
    case META_OFFSETVIEWPORTORG:
    case META_LINETO:
    case META_MOVETO: {
        const int y = r.S(0), x = r.S(1);
        if (r.IsBad()) return EPlayResult::eBad;
        switch (function) {
        case META_SETWINDOWORG: done = SetWindowOrgEx(dc, x, y, nullptr); break;
        case META_SETWINDOWEXT: done = SetWindowExtEx(dc, x, y, nullptr); break;
        case META_SETVIEWPORTORG: done = SetViewportOrgEx(dc, x, y, nullptr); break;
        case META_SETVIEWPORTEXT: done = SetViewportExtEx(dc, x, y, nullptr); break;
        case META_OFFSETWINDOWORG: done = OffsetWindowOrgEx(dc, x, y, nullptr); break;
        case META_OFFSETVIEWPORTORG: done = OffsetViewportOrgEx(dc, x, y, nullptr); break;
        case META_LINETO: done = LineTo(dc, x, y); break;
        default: done = MoveToEx(dc, x, y, nullptr); break;
        }
        return result(done);
    }
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
        // The words run opposite to the call's arguments, y before x and denominator before
        // numerator. Reading them in call order would turn the scale upside down.
        const int yDenom = r.S(0), yNum = r.S(1), xDenom = r.S(2), xNum = r.S(3);
        if (r.IsBad()) return EPlayResult::eBad;
        done = function == META_SCALEWINDOWEXT ? ScaleWindowExtEx(dc, xNum, xDenom, yNum, yDenom, nullptr)
                                               : ScaleViewportExtEx(dc, xNum, xDenom, yNum, yDenom, nullptr);
        return result(done);
    }
    // Rectangles come bottom, right, top, left.
    case META_RECTANGLE:
    case META_ELLIPSE: {
        const int bottom = r.S(0), right = r.S(1), top = r.S(2), left = r.S(3);
        if (r.IsBad()) return EPlayResult::eBad;
        done = function == META_RECTANGLE ? Rectangle(dc, left, top, right, bottom)
                                          : Ellipse(dc, left, top, right, bottom);
        return result(done);
    }
    case META_ROUNDRECT: {
        const int height = r.S(0), width = r.S(1), bottom = r.S(2), right = r.S(3), top = r.S(4), left = r.S(5);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(RoundRect(dc, left, top, right, bottom, width, height));
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
        // All eight words are the call's arguments from last to first: the end point, the start
        // point, then the rectangle from bottom to left.
        const int yEnd = r.S(0), xEnd = r.S(1), yStart = r.S(2), xStart = r.S(3);
        const int bottom = r.S(4), right = r.S(5), top = r.S(6), left = r.S(7);
        if (r.IsBad()) return EPlayResult::eBad;
        if (function == META_ARC)
            done = Arc(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
        else if (function == META_PIE)
            done = Pie(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
        else
            done = Chord(dc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
        return result(done);
    }
    case META_SETPIXEL: {
        const COLORREF c = r.D(0);
        const int y = r.S(2), x = r.S(3);
        if (r.IsBad()) return EPlayResult::eBad;
        // SetPixel also reports failure for a point outside the clip region, which is no fault of
        // the record, so its answer is not used.
        SetPixel(dc, x, y, c);
        return EPlayResult::eOk;
    }
    case META_PATBLT: {
        // The raster operation fills words 0 and 1, so the coordinates begin at word 2.
        const DWORD rop = r.D(0);
        const int height = r.S(2), width = r.S(3), y = r.S(4), x = r.S(5);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(PatBlt(dc, x, y, width, height, rop));
    }
    case META_POLYGON:
    case META_POLYLINE: {
        const uint16_t count = r.W(0);
        if (r.IsBad() || !ReadPoints16(r, 1, count, &points)) return EPlayResult::eBad;
        done = function == META_POLYGON ? Polygon(dc, points.data(), count) : Polyline(dc, points.data(), count);
        return result(done);
    }
    case META_POLYPOLYGON: {
        const uint16_t polygons = r.W(0);
        // The table of counts is checked before it is allocated and read.
        if (r.IsBad() || !r.HasWords(1, polygons)) return EPlayResult::eBad;
        std::vector<INT> counts(polygons);
        uint64_t total = 0;
        // With counts 4, 3 and 5 the total is 12, and the points start at word 1 + 3 = 4 and take
        // 24 words. The sum cannot wrap: 65535 polygons of 65535 points stay below 2^32, so it
        // also fits a 32-bit size_t.
        for (size_t i = 0; i < polygons; ++i) total += counts[i] = r.W(1 + i);
        if (!ReadPoints16(r, 1 + size_t(polygons), size_t(total), &points)) return EPlayResult::eBad;
        return result(PolyPolygon(dc, points.data(), counts.data(), polygons));
    }

    // Objects go to the lowest free slot of the table.
    case META_CREATEPENINDIRECT: {
        // Style, width as a point, then the colour in words 3 and 4. The fields may be read inside
        // the braces because braced initialisers run from left to right, and IsBad is asked before
        // the pen is made.
        LOGPEN pen{r.W(0), POINT{r.S(1), r.S(2)}, r.D(3)};
        if (r.IsBad()) return EPlayResult::eBad;
        return result(StoreObject(table, objects, CreatePenIndirect(&pen)));
    }
    case META_CREATEBRUSHINDIRECT: {
        // The colour takes words 1 and 2, which puts the hatch at word 3.
        LOGBRUSH brush{r.W(0), r.D(1), r.W(3)};
        if (r.IsBad()) return EPlayResult::eBad;
        // Pattern brushes need a bitmap this record cannot carry.
        if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED)
            brush.lbStyle = BS_SOLID;
        return result(StoreObject(table, objects, CreateBrushIndirect(&brush)));
    }
    case META_CREATEPALETTE: {
        const uint16_t version = r.W(0), count = r.W(1);
        if (r.IsBad() || !r.HasWords(2, uint64_t(count) * 2)) return EPlayResult::eBad;
        // Four bytes of version and count, then four for each entry. LOGPALETTE itself declares
        // one entry, so an empty palette still gets room for one and the block is never smaller
        // than the structure.
        std::vector<uint8_t> block(4 + 4 * size_t(count ? count : 1));
        LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(block.data());
        palette->palVersion = version;
        palette->palNumEntries = count;
        std::memcpy(palette->palPalEntry, r.At(2), 4 * size_t(count));
        return result(StoreObject(table, objects, CreatePalette(palette)));
    }
    case META_DIBCREATEPATTERNBRUSH: {
        const uint16_t style = r.W(0), usage = r.W(1);
        if (r.IsBad()) return EPlayResult::eBad;
        (void)style;
        SRecordDib dib;
        if (!DibAt(r, 2, usage, &dib)) return EPlayResult::eBad;
        // A DIB that fits but cannot be drawn leaves a black brush in the slot. Without it the
        // next creation would take that slot and later records would select the wrong objects. The
        // record still counts as failed.
        if (!dib.bDrawable) return StoreObject(table, objects, CreateSolidBrush(0)), EPlayResult::eFailed;
        // CreateDIBPatternBrushPt wants header, colours and bits as one block, and 32-bit elements
        // keep that block aligned for the header.
        const std::vector<uint32_t> packed = dib.Packed();
        return result(StoreObject(table, objects, CreateDIBPatternBrushPt(packed.data(), usage)));
    }
    case META_CREATEPATTERNBRUSH: {
        HBITMAP bitmap = Bitmap16At(r, 0);
        if (!bitmap) return EPlayResult::eBad;
        HBRUSH brush = CreatePatternBrush(bitmap);
        // The brush does not depend on the bitmap once it is made, so the bitmap can go at once.
        DeleteObject(bitmap);
        return result(StoreObject(table, objects, brush));
    }
    case META_CREATEFONTINDIRECT: {
        // Height, width, escapement, orientation and weight (16-bit), eight
        // flag bytes, then the face: at most 31 characters and a zero.
        if (!r.HasWords(0, 9)) return EPlayResult::eBad;
        // Zeroed first because at most 31 bytes of the 32-byte face are copied below: the last
        // byte stays zero and ends the name.
        LOGFONTA font{};
        font.lfHeight = r.S(0);
        font.lfWidth = r.S(1);
        font.lfEscapement = r.S(2);
        font.lfOrientation = r.S(3);
        font.lfWeight = r.S(4);
        // The eight flag bytes fill words 5 to 8, so the face starts at word 9.
        const uint8_t* flags = r.At(5);
        font.lfItalic = flags[0];
        font.lfUnderline = flags[1];
        font.lfStrikeOut = flags[2];
        font.lfCharSet = flags[3];
        font.lfOutPrecision = flags[4];
        font.lfClipPrecision = flags[5];
        font.lfQuality = flags[6];
        font.lfPitchAndFamily = flags[7];
        // The check for nine words above keeps the subtraction from wrapping. A record of 20 words
        // leaves (20 - 9) * 2 = 22 bytes of face; one of exactly nine leaves none, and the name
        // stays empty.
        const size_t faceBytes = std::min<size_t>((r.Words() - 9) * 2, LF_FACESIZE - 1);
        std::memcpy(font.lfFaceName, r.At(9), faceBytes);
        return result(StoreObject(table, objects, CreateFontIndirectA(&font)));
    }
    case META_CREATEREGION: {
        // The region's header: next, type, object count (two words), size, count of scans,
        // max scan and the bounds; then the scans.
        if (!r.HasWords(0, 10)) return EPlayResult::eBad;
        HRGN region = nullptr;
        // Only a scan that runs past the record, or has an odd count, stops playback here. A
        // region that cannot be made fails this one record.
        switch (ReadRegion16(r, &region)) {
        case EPlayResult::eBad: return EPlayResult::eBad;
        case EPlayResult::eOk: return result(StoreObject(table, objects, region));
        case EPlayResult::eFailed: break;
        }
        // The slot is taken all the same, so that the records after it name the right objects.
        StoreObject(table, objects, CreateRectRgn(0, 0, 0, 0));
        return EPlayResult::eFailed;
    }
    case META_SELECTOBJECT: {
        const uint16_t index = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = Slot(table, objects, index);
        if (!object) return EPlayResult::eFailed;
        // Regions reach the context through META_SELECTCLIPREGION; SelectObject would change the
        // clip instead of selecting a drawing object.
        if (GetObjectType(object) == OBJ_REGION) return EPlayResult::eFailed;
        // SelectObject does not accept palettes, so they go through SelectPalette.
        if (GetObjectType(object) == OBJ_PAL)
            return result(SelectPalette(dc, static_cast<HPALETTE>(object), FALSE) != nullptr);
        return result(SelectObject(dc, object) != nullptr);
    }
    case META_DELETEOBJECT: {
        const uint16_t index = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = Slot(table, objects, index);
        if (!object) return EPlayResult::eFailed;
        // A pen or brush still selected gives way to the stock one first.
        const DWORD type = GetObjectType(object);
        // GDI does not delete a pen or brush that is selected in a context, and the handle would
        // be lost once the slot is cleared. The font and palette below are replaced for the same
        // reason.
        if (type == OBJ_PEN && GetCurrentObject(dc, OBJ_PEN) == object) SelectObject(dc, GetStockObject(BLACK_PEN));
        if (type == OBJ_BRUSH && GetCurrentObject(dc, OBJ_BRUSH) == object)
            SelectObject(dc, GetStockObject(WHITE_BRUSH));
        if (type == OBJ_FONT && GetCurrentObject(dc, OBJ_FONT) == object) SelectObject(dc, GetStockObject(SYSTEM_FONT));
        if (type == OBJ_PAL && GetCurrentObject(dc, OBJ_PAL) == object) {
            SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
        }
        DeleteObject(object);
        // Clearing the slot makes it free for the next creation record and keeps the clean-up in
        // EnumerateMetaFile from deleting the object a second time. The index is in range, since
        // Slot gave an object for it.
        table->objectHandle[index] = nullptr;
        return EPlayResult::eOk;
    }
    case META_SELECTPALETTE: {
        const uint16_t index = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = Slot(table, objects, index);
        // Unlike META_SELECTOBJECT this record accepts nothing but a palette.
        if (!object || GetObjectType(object) != OBJ_PAL) return EPlayResult::eFailed;
        return result(SelectPalette(dc, static_cast<HPALETTE>(object), FALSE) != nullptr);
    }
    case META_REALIZEPALETTE: return result(RealizePalette(dc) != GDI_ERROR);
    case META_SETPALENTRIES:
    case META_ANIMATEPALETTE: {
        const uint16_t start = r.W(0), count = r.W(1);
        // The entries start at word 2 and take two words each, so the count is doubled for the
        // check.
        if (r.IsBad() || !r.HasWords(2, uint64_t(count) * 2)) return EPlayResult::eBad;
        std::vector<PALETTEENTRY> entries(count);
        if (count) std::memcpy(entries.data(), r.At(2), 4 * size_t(count));
        HPALETTE palette = static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL));
        // The call returns the number of entries set, so zero is a failure only when there were
        // some to set.
        return result(SetPaletteEntries(palette, start, count, entries.data()) != 0 || count == 0);
    }
    case META_RESIZEPALETTE: {
        const uint16_t count = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(ResizePalette(static_cast<HPALETTE>(GetCurrentObject(dc, OBJ_PAL)), count));
    }

    // Bitmaps.
    case META_DIBBITBLT:
    case META_DIBSTRETCHBLT: {
        const bool stretch = function == META_DIBSTRETCHBLT;
        // The form without a bitmap has one reserved word more and no DIB.
        const bool noBitmap = r.Words() == size_t(stretch ? 10 : 9);
        const DWORD rop = r.D(0);
        // A running word index serves both forms: the stretching one has two more words here for
        // the source size, which moves every later field by two.
        size_t w = 2;
        int srcHeight = 0, srcWidth = 0;
        if (stretch) {
            srcHeight = r.S(w++);
            srcWidth = r.S(w++);
        }
        const int ySrc = r.S(w++), xSrc = r.S(w++);
        if (noBitmap) ++w;
        const int height = r.S(w++), width = r.S(w++), y = r.S(w++), x = r.S(w++);
        if (r.IsBad()) return EPlayResult::eBad;
        if (noBitmap) return result(PatBlt(dc, x, y, width, height, rop));
        SRecordDib dib;
        if (!DibAt(r, w, DIB_RGB_COLORS, &dib)) return EPlayResult::eBad;
        // The bytes fit but the format is not drawn, so only this record fails; a DIB that does
        // not fit stops the metafile just above.
        if (!dib.bDrawable) return EPlayResult::eFailed;
        // The plain form has no source size of its own and copies one to one.
        if (!stretch) srcWidth = width, srcHeight = height;
        // Source coordinates count from the top, as for a blit.
        const int dibHeight = dib.Header().biHeight < 0 ? -dib.Header().biHeight : dib.Header().biHeight;
        // The source row is turned round to count from the bottom: for a DIB of 100 rows, ySrc 10
        // and srcHeight 20 give 100 - 10 - 20 = 70. The height's sign is dropped first because it
        // is negative for a top-down DIB.
        return result(StretchDIBits(dc, x, y, width, height, xSrc, dibHeight - ySrc - srcHeight, srcWidth, srcHeight,
                                    dib.pBits, dib.Info(), DIB_RGB_COLORS, rop) != 0);
    }
    case META_STRETCHDIB: {
        const DWORD rop = r.D(0);
        const uint16_t usage = r.W(2);
        const int srcHeight = r.S(3), srcWidth = r.S(4), ySrc = r.S(5), xSrc = r.S(6);
        const int height = r.S(7), width = r.S(8), y = r.S(9), x = r.S(10);
        if (r.IsBad()) return EPlayResult::eBad;
        SRecordDib dib;
        if (!DibAt(r, 11, usage, &dib)) return EPlayResult::eBad;
        if (!dib.bDrawable) return EPlayResult::eFailed;
        // Here the source row goes to the call as recorded, without the turn that the
        // META_DIBBITBLT case makes.
        return result(StretchDIBits(dc, x, y, width, height, xSrc, ySrc, srcWidth, srcHeight, dib.pBits, dib.Info(),
                                    usage, rop) != 0);
    }
    case META_SETDIBTODEV: {
        const uint16_t usage = r.W(0), scans = r.W(1), startScan = r.W(2);
        const int ySrc = r.S(3), xSrc = r.S(4), height = r.S(5), width = r.S(6), y = r.S(7), x = r.S(8);
        if (r.IsBad()) return EPlayResult::eBad;
        SRecordDib dib;
        if (!DibAt(r, 9, usage, &dib)) return EPlayResult::eBad;
        // The call takes unsigned sizes, where a width of -1 would become 4294967295, so negative
        // sizes are refused before the cast.
        if (!dib.bDrawable || width < 0 || height < 0) return EPlayResult::eFailed;
        return result(SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), xSrc, ySrc, startScan, scans, dib.pBits,
                                        dib.Info(), usage) != 0);
    }
    case META_BITBLT:
    case META_STRETCHBLT: {
        const bool stretch = function == META_STRETCHBLT;
        const DWORD rop = r.D(0);
        size_t w = 2;
        int srcHeight = 0, srcWidth = 0;
        if (stretch) {
            srcHeight = r.S(w++);
            srcWidth = r.S(w++);
        }
        const int ySrc = r.S(w++), xSrc = r.S(w++);
        const int height = r.S(w++), width = r.S(w++), y = r.S(w++), x = r.S(w++);
        if (r.IsBad()) return EPlayResult::eBad;
        // The bitmap description starts right after the last coordinate read, which is why w must
        // be counted exactly. The bitmap belongs to this case until BlitBitmap takes it, so a
        // return added between the two would have to delete it.
        HBITMAP bitmap = Bitmap16At(r, w);
        if (!bitmap) return EPlayResult::eBad;
        if (!stretch) srcWidth = width, srcHeight = height;
        return result(BlitBitmap(dc, bitmap, x, y, width, height, xSrc, ySrc, srcWidth, srcHeight, rop));
    }

    // Text.
    case META_TEXTOUT: {
        const uint16_t count = r.W(0);
        // The string is padded to whole words: 5 characters take (5 + 1) / 2 = 3 words, so y is
        // word 4 and x is word 5. The check below covers the string and both coordinates together.
        const uint64_t stringWords = (uint64_t(count) + 1) / 2;
        if (r.IsBad() || !r.HasWords(1, stringWords + 2)) return EPlayResult::eBad;
        const int y = r.S(1 + size_t(stringWords)), x = r.S(2 + size_t(stringWords));
        return result(TextOutA(dc, x, y, reinterpret_cast<LPCSTR>(r.At(1)), count));
    }
    case META_EXTTEXTOUT: {
        const int y = r.S(0), x = r.S(1);
        const uint16_t count = r.W(2), options = r.W(3);
        if (r.IsBad()) return EPlayResult::eBad;
        // ETO_OPAQUE and ETO_CLIPPED bring a rectangle.
        const bool hasRect = options & (ETO_OPAQUE | ETO_CLIPPED);
        // Without a rectangle the string follows the four fixed words; with one it follows four
        // more.
        const size_t stringAt = hasRect ? 8 : 4;
        const uint64_t stringWords = (uint64_t(count) + 1) / 2;
        if (!r.HasWords(stringAt, stringWords)) return EPlayResult::eBad;
        // Glyph indices are not kept in 8-bit characters.
        if (options & ETO_GLYPH_INDEX) return EPlayResult::eFailed;
        RECT rect{};
        // This rectangle is stored left, top, right, bottom, unlike those of the shape and clip
        // records.
        if (hasRect) rect = RECT{r.S(4), r.S(5), r.S(6), r.S(7)};
        // Advances follow the string when the record holds one for each character.
        std::vector<INT> dx;
        const size_t dxAt = stringAt + size_t(stringWords);
        // Five characters without a rectangle put the string at words 4 to 6 and the advances at
        // words 7 to 11. A record with too few words for them is still valid: the text is drawn
        // with the font's own spacing.
        if (count && r.HasWords(dxAt, count)) {
            dx.resize(count);
            for (size_t i = 0; i < count; ++i) dx[i] = r.S(dxAt + i);
        }
        // Only the two rectangle options are passed on; other option bits in the record are
        // dropped.
        return result(ExtTextOutA(dc, x, y, options & (ETO_OPAQUE | ETO_CLIPPED), hasRect ? &rect : nullptr,
                                  reinterpret_cast<LPCSTR>(r.At(stringAt)), count, dx.empty() ? nullptr : dx.data()));
    }
    case META_SETTEXTJUSTIFICATION: {
        // The break count comes first in the record but last in the call.
        const int breaks = r.S(0), extra = r.S(1);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(SetTextJustification(dc, extra, breaks));
    }

    // Clipping.
    case META_SELECTCLIPREGION: {
        const uint16_t index = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        // An empty slot stands for no region: the clip goes back to the default.
        if (index < objects && !table->objectHandle[index]) return result(SelectClipRgn(dc, nullptr) != ERROR);
        // Reached when the index is past the table or the slot is filled; in both cases anything
        // but a region fails the record and leaves the clip as it was.
        HRGN region = RegionSlot(table, objects, index);
        if (!region) return EPlayResult::eFailed;
        return result(SelectClipRgn(dc, region) != ERROR);
    }
    case META_OFFSETCLIPRGN: {
        const int dy = r.S(0), dx = r.S(1);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(OffsetClipRgn(dc, dx, dy) != ERROR);
    }
    case META_EXCLUDECLIPRECT:
    case META_INTERSECTCLIPRECT: {
        const int bottom = r.S(0), right = r.S(1), top = r.S(2), left = r.S(3);
        if (r.IsBad()) return EPlayResult::eBad;
        // Both calls return the kind of region that results. An empty clip is a valid outcome, so
        // only ERROR counts as failure.
        const int made = function == META_EXCLUDECLIPRECT ? ExcludeClipRect(dc, left, top, right, bottom)
                                                          : IntersectClipRect(dc, left, top, right, bottom);
        return result(made != ERROR);
    }

    // Regions.
    case META_INVERTREGION:
    case META_PAINTREGION: {
        const uint16_t index = r.W(0);
        if (r.IsBad()) return EPlayResult::eBad;
        HRGN region = RegionSlot(table, objects, index);
        if (!region) return EPlayResult::eFailed;
        return result(function == META_INVERTREGION ? InvertRgn(dc, region) : PaintRgn(dc, region));
    }
    case META_FILLREGION:
    case META_FRAMEREGION: {
        const uint16_t index = r.W(0), brushIndex = r.W(1);
        // Only the frame record has these two words. Reading them from a fill record could run
        // past its end and mark a good record as bad.
        const int height = function == META_FRAMEREGION ? r.S(2) : 0, width = function == META_FRAMEREGION ? r.S(3) : 0;
        if (r.IsBad()) return EPlayResult::eBad;
        HRGN region = RegionSlot(table, objects, index);
        HGDIOBJ brush = Slot(table, objects, brushIndex);
        // The brush slot's type is checked before the cast, as RegionSlot does for the region.
        if (!region || !brush || GetObjectType(brush) != OBJ_BRUSH) return EPlayResult::eFailed;
        HBRUSH b = static_cast<HBRUSH>(brush);
        return result(function == META_FILLREGION ? FillRgn(dc, region, b) : FrameRgn(dc, region, b, width, height));
    }

    case META_FLOODFILL: {
        const COLORREF colour = r.D(0);
        const int y = r.S(2), x = r.S(3);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(FloodFill(dc, x, y, colour));
    }
    case META_EXTFLOODFILL: {
        const uint16_t mode = r.W(0);
        // The mode takes word 0, so colour and point lie one word later than in META_FLOODFILL.
        const COLORREF colour = r.D(1);
        const int y = r.S(3), x = r.S(4);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(ExtFloodFill(dc, x, y, colour, mode));
    }
    // DrawText records are not played at all.
    case META_DRAWTEXT: return EPlayResult::eFailed;
    default:
        // Functions the interface does not know are passed over.
        return EPlayResult::eOk;
    }
}

}  // namespace gdi

using namespace gdi;

// Plays one record for an enumeration callback, or for a caller with a table of its own. The
// enumeration is found by the table's address, so a callback has to pass on the table it was given
// for its limits and failure flags to apply.
BOOL PlayMetaFileRecord(HDC dc, HANDLETABLE* table, const METARECORD* record, UINT objects) {
    if (!table || !record) return FALSE;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    // The size field counts words: 5 words are 10 bytes. Doubling in 64 bits keeps a large count
    // from wrapping to a small size.
    uint64_t size = uint64_t(LoadLE32(bytes)) * 2;
    // Inside an enumeration the record's size is known; elsewhere the caller's word is taken.
    SEnumeration* enumeration = FindEnumeration(table);
    // The callback may have changed the size field in its copy, so the length noted by
    // EnumerateMetaFile caps it. The address comparison limits this to the record now being
    // enumerated.
    if (enumeration && bytes == enumeration->pRecord) size = std::min<uint64_t>(size, enumeration->nRecordBytes);
    // The caller's object count may lower the limit but not raise it above the slots that exist.
    if (enumeration) objects = std::min<UINT>(objects, UINT(enumeration->aSlots.size()));
    if (size < kParms || size > SIZE_MAX) return FALSE;
    const EPlayResult played = PlayMetaRecord(dc, table, bytes, size_t(size), objects);
    // The flag outlives this call, so EnumerateMetaFile stops after the callback returns even if
    // the callback ignores the FALSE it gets here, as PlayOne does.
    if (played == EPlayResult::eBad && enumeration) enumeration->bBadRecord = true;
    if (played != EPlayResult::eOk && enumeration) enumeration->bIncomplete = true;
    return played == EPlayResult::eOk;
}

namespace {

// Hands each record to the callback until the end record, a refusal or damage, then restores the
// context and deletes what the records left in the table. TRUE means that the end record was
// reached with no bad record; records that merely failed show only in incomplete.
BOOL EnumerateMetaFile(HDC dc, HMETAFILE metafile, MFENUMPROC proc, LPARAM data, bool* incomplete) {
    SMetaHeader header;
    // This shared pointer keeps the bytes alive for the whole loop, since the callback may delete
    // the metafile.
    CBytes bytes = MetaFileBytes(metafile, &header);
    if (!bytes) return FALSE;
    SEnumeration e;
    try {
        // At least one slot even when the header names no objects, so that the table has an
        // address to hand out and be found by.
        e.aSlots.assign(header.nObjects ? header.nObjects : 1, nullptr);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    // Registered only after the slots are allocated, because the enumeration is found by their
    // address; the vector must not be resized from here on. The scope ends the registration on
    // return.
    CEnumerationScope scope(e);
    // What the records select, the context gets back at the end.
    HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, palette = nullptr;
    // EnumMetaFile may come with no context, when the callback only looks at the records; then
    // there is nothing to save or restore.
    if (dc) {
        pen = GetCurrentObject(dc, OBJ_PEN);
        brush = GetCurrentObject(dc, OBJ_BRUSH);
        font = GetCurrentObject(dc, OBJ_FONT);
        palette = GetCurrentObject(dc, OBJ_PAL);
    }
    const uint8_t* base = bytes->data();
    const size_t end = bytes->size();
    size_t offset = size_t(header.nHeaderWords) * 2;
    std::vector<uint32_t> copy;
    BOOL result = TRUE;
    for (;;) {
        size_t recordBytes = 0;
        bool bad = false;
        if (!NextMetaRecord(base, end, offset, &recordBytes, &bad)) {
            // A metafile ends with its end record; running out of bytes first is damage.
            result = FALSE;
            break;
        }
        // The callback gets an aligned copy it may read as a METARECORD.
        copy.assign((recordBytes + 3) / 4, 0);
        // The callback works on this copy, so what it writes there does not change the stored
        // metafile.
        std::memcpy(copy.data(), base + offset, recordBytes);
        // Set before the callback runs, so that PlayMetaFileRecord can recognise the record and
        // cap its size.
        e.pRecord = reinterpret_cast<const uint8_t*>(copy.data());
        e.nRecordBytes = recordBytes;
        // A zero from the callback ends the enumeration as a failure. The loop is left by break,
        // not return, so the restoring and deleting below still happen.
        if (!proc(dc, e.Table(), reinterpret_cast<METARECORD*>(copy.data()), int(e.aSlots.size()), data)) {
            result = FALSE;
            break;
        }
        if (e.bBadRecord) {
            result = FALSE;
            break;
        }
        // Tested after the callback, so the end record is handed over too, and on the stored
        // bytes, so a changed copy cannot alter where the loop ends.
        if (LoadLE16(base + offset + 4) == META_EOF) break;
        offset += recordBytes;
    }
    // The restore comes before the deletes below: an object from the table that is still selected
    // would not be deleted.
    if (dc) {
        SelectObject(dc, pen);
        SelectObject(dc, brush);
        if (font) SelectObject(dc, font);
        SelectPalette(dc, static_cast<HPALETTE>(palette), FALSE);
    }
    // Records need not delete what they create. Slots cleared by META_DELETEOBJECT are null and
    // passed over.
    for (HGDIOBJ object : e.aSlots) {
        if (object) DeleteObject(object);
    }
    // Written only when the enumeration got this far; the early returns leave the caller's value
    // alone and report FALSE instead.
    if (incomplete) *incomplete = e.bIncomplete;
    return result;
}

// Returns 1 whatever the record came to, so one failed record does not end playback. The outcome
// travels through the enumeration's flags instead.
int PlayOne(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM) {
    PlayMetaFileRecord(dc, table, record, UINT(objects));
    return 1;
}

}  // namespace

BOOL EnumMetaFile(HDC dc, HMETAFILE metafile, MFENUMPROC proc, LPARAM data) {
    if (!proc) return FALSE;
    // The callback decides what to do with each record, so failed records are not reported through
    // this result.
    return EnumerateMetaFile(dc, metafile, proc, data, nullptr);
}

BOOL PlayMetaFile(HDC dc, HMETAFILE metafile) {
    // Only display and memory contexts are played onto; a null handle or another kind of object is
    // refused before any record runs.
    const DWORD type = GetObjectType(dc);
    if (type != OBJ_DC && type != OBJ_MEMDC) return FALSE;
    // Records not played (flood fills, drawn text, glyph indices) leave the picture incomplete: a failure.
    bool incomplete = false;
    // If a single record fails, the others are still drawn, and the answer is FALSE.
    return EnumerateMetaFile(dc, metafile, PlayOne, 0, &incomplete) && !incomplete;
}
