// The enhanced metafile player: enumeration with a handle table whose entry 0
// is the metafile, the picture frame stretched over the caller's rectangle,
// and every record played onto a context. The records' own mapping and world
// transform are kept here and composed with the frame's transform into the
// context's world transform, so that the context's mapping stays the caller's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/gdi/MetafileInternal.h"

namespace gdi {

namespace {

// Set in an object index, this bit marks a stock object instead of a slot of the handle table.
// Index 0x80000007 names stock object 7, while index 7 names the object a creation record stored
// in slot 7.
constexpr uint32_t kStockIndex = 0x80000000u;

POINT ReadPoint(CRecordReader& r, size_t at) { return POINT{r.I32(at), r.I32(at + 4)}; }
RECT ReadRect(CRecordReader& r, size_t at) { return RECT{r.I32(at), r.I32(at + 4), r.I32(at + 8), r.I32(at + 12)}; }
// The six floats fill 24 bytes, so a field that follows a transform at 8 begins at 32. That is
// where the multiply mode of EMR_MODIFYWORLDTRANSFORM is read.
XFORM ReadXform(CRecordReader& r, size_t at) {
    return XFORM{r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20)};
}

// `count` points at `at`, 8 bytes each or 4 for the 16-bit records.
bool ReadPoints(CRecordReader& r, size_t at, uint64_t count, bool small, std::vector<POINT>* points) {
    // The count is checked against the record before the resize, so a huge count fails here
    // instead of asking for that much memory. Three 16-bit points at 28 take the bytes 28 to 39,
    // three 32-bit ones the bytes 28 to 51.
    if (!r.FitsArray(at, count, small ? 4 : 8)) return false;
    points->resize(size_t(count));
    for (size_t i = 0; i < count; ++i) {
        (*points)[i] = small ? POINT{r.I16(at + 4 * i), r.I16(at + 4 * i + 2)} : ReadPoint(r, at + 8 * i);
    }
    return true;
}

// What the records' logical units are in pixels of the reference device.
SMatrix MappingMatrix(const SEmfMapping& m, const ENHMETAHEADER& h) {
    double sx = 1, sy = 1;
    const double pxPerMmX = h.szlMillimeters.cx ? double(h.szlDevice.cx) / h.szlMillimeters.cx : 1;
    const double pxPerMmY = h.szlMillimeters.cy ? double(h.szlDevice.cy) / h.szlMillimeters.cy : 1;
    switch (m.nMapMode) {
    case MM_LOMETRIC: sx = pxPerMmX / 10, sy = -pxPerMmY / 10; break;
    case MM_HIMETRIC: sx = pxPerMmX / 100, sy = -pxPerMmY / 100; break;
    case MM_LOENGLISH: sx = pxPerMmX * 0.254, sy = -pxPerMmY * 0.254; break;
    case MM_HIENGLISH: sx = pxPerMmX * 0.0254, sy = -pxPerMmY * 0.0254; break;
    case MM_TWIPS: sx = pxPerMmX * 25.4 / 1440, sy = -pxPerMmY * 25.4 / 1440; break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
        // The window extent is a divisor here, which is why the extent and scale records in
        // PlayEnhRecord refuse a result of 0 before they store it.
        sx = double(m.szViewportExt.cx) / m.szWindowExt.cx;
        sy = double(m.szViewportExt.cy) / m.szWindowExt.cy;
        if (m.nMapMode == MM_ISOTROPIC) {
            // The same scale both ways, the smaller one, each keeping its sign.
            const double s = std::min(std::fabs(sx), std::fabs(sy));
            sx = std::copysign(s, sx);
            sy = std::copysign(s, sy);
        }
        break;
    default: break;
    }
    SMatrix out;
    out.m11 = sx;
    out.m22 = sy;
    // The offset makes the window origin land on the viewport origin. With window origin 10,
    // viewport origin 100 and scale 2 it is 100 - 20 = 80, and logical 10 maps to 10 * 2 + 80 =
    // 100.
    out.dx = m.ptViewportOrg.x - m.ptWindowOrg.x * sx;
    out.dy = m.ptViewportOrg.y - m.ptWindowOrg.y * sy;
    return out;
}

// The records' world transform, then their mapping, then the frame onto the target.
bool ApplyMapping(HDC dc, SEnumeration& e) {
    const SMatrix total = e.oMapping.mWorld.Then(MappingMatrix(e.oMapping, e.oHeader)).Then(e.mInit);
    const XFORM xf = total.ToXform();
    return SetWorldTransform(dc, &xf) != 0;
}

// The context's window onto its viewport, which follows its world transform.
SMatrix PageMatrix(HDC dc) {
    POINT windowOrg{}, viewportOrg{};
    SIZE windowExt{1, 1}, viewportExt{1, 1};
    GetWindowOrgEx(dc, &windowOrg);
    GetWindowExtEx(dc, &windowExt);
    GetViewportOrgEx(dc, &viewportOrg);
    GetViewportExtEx(dc, &viewportExt);
    SMatrix m;
    m.m11 = windowExt.cx ? double(viewportExt.cx) / windowExt.cx : 1;
    m.m22 = windowExt.cy ? double(viewportExt.cy) / windowExt.cy : 1;
    m.dx = viewportOrg.x - windowOrg.x * m.m11;
    m.dy = viewportOrg.y - windowOrg.y * m.m22;
    return m;
}

// True when the records' mapping is kept in `e` instead of in the context. A callback may play a
// record into some other context, or with a table that belongs to no enumeration; mapping records
// then go straight to that context's own mapping calls.
bool Emulating(const SEnumeration* e, HDC dc) { return e && e->bMapping && e->hdc == dc; }

// Gives null for an empty slot and for an index past the table, so callers need one null test for
// both. Index 0 gives the metafile itself, which the callers must turn down on their own, by its
// index or by its object type.
HGDIOBJ StockOrSlot(HANDLETABLE* table, UINT objects, uint32_t index) {
    if (index & kStockIndex) return GetStockObject(int(index & ~kStockIndex));
    return index < objects ? table->objectHandle[index] : nullptr;
}

// Creation records name their slot; 0 is the metafile's own.
bool StoreAt(HANDLETABLE* table, UINT objects, uint32_t index, HGDIOBJ object) {
    if (!object) return false;
    if (index == 0 || index >= objects) {
        DeleteObject(object);
        return false;
    }
    if (table->objectHandle[index]) DeleteObject(table->objectHandle[index]);
    table->objectHandle[index] = object;
    return true;
}

// A record's DIB as a DIB section in a memory context for `draw`, so that
// top-down and bottom-up rows and source rectangles counted from the top come
// out as the blit records mean them.
template <class F>
bool WithDibContext(HDC dc, const SRecordDib& dib, UINT usage, F&& draw) {
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, dib.Info(), usage, &bits, nullptr, 0);
    if (!section) return false;
    const uint64_t bytes = DibImageBytes(dib.Header());
    // The section holds the bytes the header calls for, the record may hold a different number.
    // Copying the smaller of the two neither writes past the section nor reads past the record's
    // bits.
    std::memcpy(bits, dib.pBits, size_t(std::min<uint64_t>(bytes, dib.nBitsBytes)));
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, section);
    const bool done = previous && draw(memory);
    // The section has to leave the memory context before it is deleted, because GDI does not
    // delete a bitmap that is still selected.
    if (previous) SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(section);
    return done;
}

bool BlitDib(HDC dc, const SRecordDib& dib, UINT usage, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc,
             int hSrc, DWORD rop) {
    return WithDibContext(dc, dib, usage,
                          [&](HDC memory) { return StretchBlt(dc, x, y, w, h, memory, xSrc, ySrc, wSrc, hSrc, rop) != 0; });
}

// A one-bit DIB as a monochrome device bitmap (rows top-down in 16-bit words).
HBITMAP MonochromeBitmap(const SRecordDib& dib) {
    const BITMAPINFOHEADER& h = dib.Header();
    if (h.biBitCount != 1 || !dib.bDrawable) return nullptr;
    const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // DIB rows are padded to 4 bytes, device bitmap rows to 2. A width of 10 takes 4 bytes in and
    // (10 + 15) / 16 * 2 = 2 bytes out, so the loop below copies the smaller count of each row.
    const size_t in = size_t(AlignedRowBytes(width, 1)), out = (size_t(width) + 15) / 16 * 2;
    std::vector<uint8_t> rows(out * size_t(height));
    // Entry 0 decides whether a 0 bit stands for the foreground (black) colour.
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(dib.aBlock.data()) + 40);
    // The three channels sum to at most 765, and 382 is about half of it. A white entry 0 (765)
    // inverts the bits, a black one (0) leaves them alone.
    const bool invert = h.biClrUsed >= 1 && table[0].rgbRed + table[0].rgbGreen + table[0].rgbBlue > 382;
    for (int yy = 0; yy < height; ++yy) {
        // A positive height means the rows are stored bottom-up, so output row 0 comes from input
        // row height - 1. A negative height means they are already top-down.
        const uint8_t* src = dib.pBits + in * size_t(h.biHeight < 0 ? yy : height - 1 - yy);
        for (size_t i = 0; i < std::min(in, out); ++i) rows[out * size_t(yy) + i] = invert ? uint8_t(~src[i]) : src[i];
    }
    return CreateBitmap(width, height, 1, 1, rows.data());
}

// The string and advances of one EMRTEXT at `at` must lie in the record.
bool TextFits(CRecordReader& r, size_t at, bool wide) {
    const uint32_t chars = r.U32(at + 8), offString = r.U32(at + 12), options = r.U32(at + 16);
    const uint32_t offDx = r.U32(at + 36);
    if (r.IsBad()) return false;
    if (chars && !r.FitsArray(offString, chars, wide ? 2 : 1)) return false;
    // ETO_PDY gives two advances a character.
    if (offDx && chars && !r.FitsArray(offDx, uint64_t(chars) * (options & 0x2000 ? 2 : 1), 4)) return false;
    return true;
}

// Draws the EMRTEXT at `at`, whose string and advances TextFits has checked;
// glyph indices come in the 16-bit records only.
bool DrawText(HDC dc, CRecordReader& r, size_t at, bool wide) {
    if (!wide && (r.U32(at + 16) & ETO_GLYPH_INDEX)) return false;
    const POINT p = ReadPoint(r, at);
    const uint32_t chars = r.U32(at + 8), offString = r.U32(at + 12), options = r.U32(at + 16);
    const RECT rect = ReadRect(r, at + 20);
    const uint32_t offDx = r.U32(at + 36);
    // ETO_PDY gives an x and a y advance a character; the x ones are used.
    const size_t step = options & 0x2000 ? 2 : 1;
    std::vector<INT> dx;
    if (offDx && chars) {
        dx.resize(chars);
        // With two advances a character the x values lie 8 bytes apart: for three characters they
        // are read at offDx, offDx + 8 and offDx + 16.
        for (size_t i = 0; i < chars; ++i) dx[i] = r.I32(offDx + 4 * step * i);
    }
    const RECT* clip = options & (ETO_OPAQUE | ETO_CLIPPED) ? &rect : nullptr;
    // The flags passed on leave out ETO_PDY on purpose: `dx` now holds one advance a character,
    // and with that flag the call would expect two.
    const UINT kept = options & (ETO_OPAQUE | ETO_CLIPPED | ETO_GLYPH_INDEX);
    const INT* advances = dx.empty() ? nullptr : dx.data();
    if (!wide) {
        return ExtTextOutA(dc, p.x, p.y, kept, clip, reinterpret_cast<LPCSTR>(r.Bytes() + offString), chars, advances);
    }
    std::vector<WCHAR> text(chars);
    // The units are read one by one into a buffer of their own, since the string's offset comes
    // from the record and need not suit the alignment of WCHAR.
    for (size_t i = 0; i < chars; ++i) text[i] = WCHAR(r.U16(offString + 2 * i));
    return ExtTextOutW(dc, p.x, p.y, kept, clip, text.data(), chars, advances);
}

// Region data of `bytes` at `at`: its header, then rectangles that fit.
bool RegionFits(CRecordReader& r, size_t at, uint32_t bytes) {
    if (!r.Fits(at, bytes) || bytes < 32) return false;
    const uint32_t count = r.U32(at + 8);
    return uint64_t(count) * 16 <= bytes - 32;
}

// The DIB a record names: eOk with it, eBad when it does not fit the record,
// eFailed for pixels that are not drawn (compressed ones).
EPlayResult RecordDib(const uint8_t* bytes, size_t size, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits,
                      uint32_t cbBits, uint32_t usage, SRecordDib* dib) {
    if (ReadRecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, dib) != EDibResult::eOk)
        return EPlayResult::eBad;
    return dib->bDrawable ? EPlayResult::eOk : EPlayResult::eFailed;
}

}  // namespace

// Three outcomes are kept apart. eBad means the contents do not fit the record, eFailed that a
// well-formed record could not be carried out, and eOk that it was played or needs no drawing.
// PlayEnhMetaFileRecord ends an enumeration on eBad but lets it go on after eFailed. `e` may be
// null; mapping and save records then act on the context directly.
EPlayResult PlayEnhRecord(HDC dc, HANDLETABLE* table, const uint8_t* bytes, size_t size, UINT objects,
                          SEnumeration* e) {
    // Every record begins with its type and size, 4 bytes each, and its length is a multiple of 4.
    // Anything shorter or uneven is refused before the type is read.
    if (size < 8 || size % 4 != 0) return EPlayResult::eBad;
    const DWORD type = LoadLE32(bytes);
    if (!EnhRecordPassesLibraryCheck(bytes, size)) return EPlayResult::eBad;
    CRecordReader r(bytes, size);
    std::vector<POINT> points;
    // The reader remembers a read past the record, so a case can read all its fields and test
    // once. A bad read outranks `ok`: a short record gives eBad even when the call before it
    // reported success.
    auto result = [&](bool ok) { return r.IsBad() ? EPlayResult::eBad : ok ? EPlayResult::eOk : EPlayResult::eFailed; };
    const bool emulate = Emulating(e, dc);
    switch (type) {
    // These records draw nothing here and count as played. Reporting them as failed would mark the
    // whole playback incomplete and make PlayEnhMetaFile return FALSE for a picture that was drawn
    // in full.
    case EMR_HEADER:
    case EMR_EOF:
    case EMR_GDICOMMENT:  // EMF+ records ride here; the records around them draw the same picture
    case EMR_SETMAPPERFLAGS:
    case EMR_SETCOLORADJUSTMENT:
    case EMR_SETICMMODE:
    case EMR_CREATECOLORSPACE:
    case EMR_SETCOLORSPACE:
    case EMR_DELETECOLORSPACE:
    case EMR_CREATECOLORSPACEW:
    case EMR_COLORCORRECTPALETTE:
    case EMR_SETICMPROFILEA:
    case EMR_SETICMPROFILEW:
    case EMR_COLORMATCHTOTARGETW:
    case EMR_SETLAYOUT:
    case EMR_PIXELFORMAT:
    case EMR_FORCEUFIMAPPING:
    case EMR_SETLINKEDUFIS: return EPlayResult::eOk;

    // Mapping.
    case EMR_SETMAPMODE: {
        const int mode = r.I32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        if (!emulate) return result(SetMapMode(dc, mode) != 0);
        // No mapping call of the context is made while emulating, so the range test has to be done
        // here. An unknown mode leaves the kept mapping unchanged.
        if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return EPlayResult::eFailed;
        e->oMapping.nMapMode = mode;
        return result(ApplyMapping(dc, *e));
    }
    case EMR_SETWINDOWEXTEX:
    case EMR_SETWINDOWORGEX:
    case EMR_SETVIEWPORTEXTEX:
    case EMR_SETVIEWPORTORGEX: {
        const int x = r.I32(8), y = r.I32(12);
        if (r.IsBad()) return EPlayResult::eBad;
        if (!emulate) {
            if (type == EMR_SETWINDOWEXTEX) return result(SetWindowExtEx(dc, x, y, nullptr));
            if (type == EMR_SETWINDOWORGEX) return result(SetWindowOrgEx(dc, x, y, nullptr));
            if (type == EMR_SETVIEWPORTEXTEX) return result(SetViewportExtEx(dc, x, y, nullptr));
            return result(SetViewportOrgEx(dc, x, y, nullptr));
        }
        SEmfMapping& m = e->oMapping;
        // An extent of 0 would divide by zero: refused, as the interface refuses it.
        const bool ext = type == EMR_SETWINDOWEXTEX || type == EMR_SETVIEWPORTEXTEX;
        if (ext && (x == 0 || y == 0)) return EPlayResult::eFailed;
        // Extents count only in the scalable modes.
        if (ext && m.nMapMode != MM_ISOTROPIC && m.nMapMode != MM_ANISOTROPIC) return EPlayResult::eOk;
        if (type == EMR_SETWINDOWEXTEX)
            m.szWindowExt = SIZE{x, y};
        else if (type == EMR_SETWINDOWORGEX)
            m.ptWindowOrg = POINT{x, y};
        else if (type == EMR_SETVIEWPORTEXTEX)
            m.szViewportExt = SIZE{x, y};
        else
            m.ptViewportOrg = POINT{x, y};
        return result(ApplyMapping(dc, *e));
    }
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
        const int xNum = r.I32(8), xDenom = r.I32(12), yNum = r.I32(16), yDenom = r.I32(20);
        if (r.IsBad()) return EPlayResult::eBad;
        const bool window = type == EMR_SCALEWINDOWEXTEX;
        if (!emulate) {
            return result(window ? ScaleWindowExtEx(dc, xNum, xDenom, yNum, yDenom, nullptr)
                                 : ScaleViewportExtEx(dc, xNum, xDenom, yNum, yDenom, nullptr));
        }
        if (xDenom == 0 || yDenom == 0) return EPlayResult::eFailed;
        SEmfMapping& m = e->oMapping;
        if (m.nMapMode != MM_ISOTROPIC && m.nMapMode != MM_ANISOTROPIC) return EPlayResult::eOk;
        // A reference into the kept mapping, so nothing may be stored through it until the new
        // extent has passed the tests below.
        SIZE& ext = window ? m.szWindowExt : m.szViewportExt;
        // Multiplying before dividing keeps precision: an extent of 300 scaled by 2/3 gives 600 /
        // 3 = 200. The product of two 32-bit values fits in 64 bits.
        const int64_t cx = int64_t(ext.cx) * xNum / xDenom, cy = int64_t(ext.cy) * yNum / yDenom;
        // An extent of 1 scaled by 1/2 rounds to 0, which MappingMatrix could not divide by, so it
        // is refused. So are results that no longer fit 32 bits.
        if (cx == 0 || cy == 0 || cx != int32_t(cx) || cy != int32_t(cy)) return EPlayResult::eFailed;
        ext = SIZE{int32_t(cx), int32_t(cy)};
        return result(ApplyMapping(dc, *e));
    }
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
        const XFORM xf = ReadXform(r, 8);
        const DWORD mode = type == EMR_SETWORLDTRANSFORM ? 0 : r.U32(32);
        if (r.IsBad()) return EPlayResult::eBad;
        if (!emulate) {
            return result(type == EMR_SETWORLDTRANSFORM ? SetWorldTransform(dc, &xf)
                                                        : ModifyWorldTransform(dc, &xf, mode));
        }
        // `unused` exists for the inversion test alone: a transform that cannot be inverted is
        // refused before the kept world transform changes.
        SMatrix next = SMatrix::FromXform(xf), unused;
        SMatrix& world = e->oMapping.mWorld;
        if (type == EMR_SETWORLDTRANSFORM || mode == 4 /* MWT_SET */) {
            if (!next.Invert(&unused)) return EPlayResult::eFailed;
            world = next;
        } else if (mode == MWT_IDENTITY) {
            world = SMatrix();
        } else if (mode == MWT_LEFTMULTIPLY) {
            if (!next.Invert(&unused)) return EPlayResult::eFailed;
            // The new transform applies before the old one here, and after it in the right
            // multiply. With a world transform that adds 10 and a new one that doubles, 5 becomes
            // 5 * 2 + 10 = 20 on the left multiply and (5 + 10) * 2 = 30 on the right one.
            world = next.Then(world);
        } else if (mode == MWT_RIGHTMULTIPLY) {
            if (!next.Invert(&unused)) return EPlayResult::eFailed;
            world = world.Then(next);
        } else {
            return EPlayResult::eFailed;
        }
        return result(ApplyMapping(dc, *e));
    }
    case EMR_SAVEDC: {
        // The mapping is pushed after the context's save has succeeded, so the list and the saves
        // made by records stay the same length. EMR_RESTOREDC relies on that to tell how far back
        // it may go.
        if (SaveDC(dc) == 0) return EPlayResult::eFailed;
        if (e) {
            e->aSavedMappings.push_back(e->oMapping);
        }
        return EPlayResult::eOk;
    }
    case EMR_RESTOREDC: {
        const int relative = r.I32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        // Only saves the records made themselves may be restored.
        if (e) {
            // Absolute levels (0 and up) are refused, as is going back further than the records
            // saved. Otherwise a record could undo the save that EnumerateEnhMetaFile made for the
            // caller's state. Widening before the negation keeps the lowest 32-bit value from
            // overflowing.
            if (relative >= 0 || uint64_t(-int64_t(relative)) > e->aSavedMappings.size()) return EPlayResult::eFailed;
            if (!RestoreDC(dc, relative)) return EPlayResult::eFailed;
            // With three saves and -2, one entry is kept: the mapping comes from entry 1, the
            // second save, and the list shrinks to one. The entry has to be copied out before the
            // resize drops it.
            const size_t keep = e->aSavedMappings.size() - size_t(-int64_t(relative));
            e->oMapping = e->aSavedMappings[keep];
            e->aSavedMappings.resize(keep);
            return result(!emulate || ApplyMapping(dc, *e));
        }
        return result(RestoreDC(dc, relative));
    }

    // Context state.
    case EMR_SETBKMODE: return result(!r.IsBad() && SetBkMode(dc, r.I32(8)) != 0);
    case EMR_SETPOLYFILLMODE: return result(!r.IsBad() && SetPolyFillMode(dc, r.I32(8)) != 0);
    case EMR_SETROP2: return result(!r.IsBad() && SetROP2(dc, r.I32(8)) != 0);
    case EMR_SETSTRETCHBLTMODE: return result(!r.IsBad() && SetStretchBltMode(dc, r.I32(8)) != 0);
    case EMR_SETARCDIRECTION: return result(!r.IsBad() && SetArcDirection(dc, r.I32(8)) != 0);
    case EMR_SETTEXTALIGN: {
        const UINT align = r.U32(8);
        // The setters for alignment and colours do not decide the outcome. A short record skips
        // the call and gives eBad through `result`, anything else gives eOk.
        if (!r.IsBad()) SetTextAlign(dc, align);
        return result(true);
    }
    case EMR_SETTEXTCOLOR: {
        const COLORREF c = r.U32(8);
        if (!r.IsBad()) SetTextColor(dc, c);
        return result(true);
    }
    case EMR_SETBKCOLOR: {
        const COLORREF c = r.U32(8);
        if (!r.IsBad()) SetBkColor(dc, c);
        return result(true);
    }
    case EMR_SETMITERLIMIT: {
        const uint32_t raw = r.U32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        // Writers disagree on integer or float; a float's bits make a huge integer.
        float limit = r.F32(8);
        // An integer 10 is below 0x10000 and is taken as 10.0. The float 10.0 has the bits
        // 0x41200000, far above that bound, so the value read as a float stands.
        if (raw < 0x10000u) limit = float(raw);
        return result(SetMiterLimit(dc, limit, nullptr));
    }
    case EMR_SETBRUSHORGEX: {
        const POINT p = ReadPoint(r, 8);
        return result(!r.IsBad() && SetBrushOrgEx(dc, p.x, p.y, nullptr));
    }
    case EMR_MOVETOEX: {
        const POINT p = ReadPoint(r, 8);
        return result(!r.IsBad() && MoveToEx(dc, p.x, p.y, nullptr));
    }

    // Objects.
    case EMR_SELECTOBJECT: {
        const uint32_t index = r.U32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = StockOrSlot(table, objects, index);
        // Slot 0 holds the metafile itself and can never be selected. An empty slot, left by a
        // creation record that failed, makes this record fail too.
        if (!object || (!(index & kStockIndex) && index == 0)) return EPlayResult::eFailed;
        const DWORD kind = GetObjectType(object);
        // Palettes have their own record, EMR_SELECTPALETTE, and regions reach the context through
        // the clip records, so neither is accepted here.
        if (kind == OBJ_REGION || kind == OBJ_PAL || kind == OBJ_ENHMETAFILE) return EPlayResult::eFailed;
        return result(SelectObject(dc, object) != nullptr);
    }
    case EMR_DELETEOBJECT: {
        const uint32_t index = r.U32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        // Stock objects are refused along with slot 0, because the stock bit makes the index
        // larger than any table.
        if (index == 0 || index >= objects || !table->objectHandle[index]) return EPlayResult::eFailed;
        HGDIOBJ object = table->objectHandle[index];
        const DWORD kind = GetObjectType(object);
        // An object still selected into the context is first replaced by a stock one of its kind,
        // because GDI does not delete, or leaves unusable, what a context still holds. Each kind
        // needs its own replacement, hence the four tests.
        if ((kind == OBJ_PEN || kind == OBJ_EXTPEN) && GetCurrentObject(dc, OBJ_PEN) == object) {
            SelectObject(dc, GetStockObject(BLACK_PEN));
        }
        if (kind == OBJ_BRUSH && GetCurrentObject(dc, OBJ_BRUSH) == object)
            SelectObject(dc, GetStockObject(WHITE_BRUSH));
        if (kind == OBJ_FONT && GetCurrentObject(dc, OBJ_FONT) == object) SelectObject(dc, GetStockObject(SYSTEM_FONT));
        if (kind == OBJ_PAL && GetCurrentObject(dc, OBJ_PAL) == object) {
            SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE);
        }
        DeleteObject(object);
        // The cleared slot can be filled again by a later creation record, and the cleanup at the
        // end of the enumeration does not delete the object a second time.
        table->objectHandle[index] = nullptr;
        return EPlayResult::eOk;
    }
    case EMR_CREATEPEN: {
        const uint32_t index = r.U32(8);
        LOGPEN pen{r.U32(12), ReadPoint(r, 16), r.U32(24)};
        if (r.IsBad()) return EPlayResult::eBad;
        return result(StoreAt(table, objects, index, CreatePenIndirect(&pen)));
    }
    case EMR_EXTCREATEPEN: {
        const uint32_t index = r.U32(8);
        // The fields from 12 to 27 locate the pen's pattern bitmap and are passed over. The pen's
        // own description begins at 28.
        const DWORD style = r.U32(28), width = r.U32(32);
        LOGBRUSH brush{r.U32(36), r.U32(40), r.U32(44)};
        const uint32_t entries = r.U32(48);
        // The number of style entries is checked against the record before the vector is sized by
        // it.
        if (r.IsBad() || !r.FitsArray(52, entries, 4)) return EPlayResult::eBad;
        std::vector<DWORD> styles(entries);
        for (size_t i = 0; i < entries; ++i) styles[i] = r.U32(52 + 4 * i);
        // Pattern pens draw in their colour; the pattern is not kept.
        if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED) {
            brush.lbStyle = BS_SOLID;
        }
        return result(StoreAt(table, objects, index, ExtCreatePen(style, width, &brush, entries, styles.data())));
    }
    case EMR_CREATEBRUSHINDIRECT: {
        const uint32_t index = r.U32(8);
        LOGBRUSH brush{r.U32(12), r.U32(16), r.U32(20)};
        if (r.IsBad()) return EPlayResult::eBad;
        // Styles that need a bitmap have none in this record, so they draw in the brush's colour.
        if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED)
            brush.lbStyle = BS_SOLID;
        return result(StoreAt(table, objects, index, CreateBrushIndirect(&brush)));
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
        const uint32_t index = r.U32(8), usage = r.U32(12);
        const uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
        if (r.IsBad()) return EPlayResult::eBad;
        SRecordDib dib;
        // The outcome is handed on unchanged: a DIB that does not fit the record is eBad and ends
        // the enumeration, while pixels that cannot be drawn are eFailed and cost this one record.
        // The bitmap records below do the same.
        if (EPlayResult read = RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib);
            read != EPlayResult::eOk) {
            return read;
        }
        HBRUSH brush = nullptr;
        if (type == EMR_CREATEMONOBRUSH) {
            HBITMAP bitmap = MonochromeBitmap(dib);
            // A null bitmap leaves `brush` null, and StoreAt turns that into a failed record with
            // the slot untouched.
            if (bitmap) {
                brush = CreatePatternBrush(bitmap);
                DeleteObject(bitmap);
            }
        } else {
            const std::vector<uint32_t> packed = dib.Packed();
            brush = CreateDIBPatternBrushPt(packed.data(), usage);
        }
        return result(StoreAt(table, objects, index, brush));
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
        const uint32_t index = r.U32(8);
        LOGFONTW font{};
        font.lfHeight = r.I32(12);
        font.lfWidth = r.I32(16);
        font.lfEscapement = r.I32(20);
        font.lfOrientation = r.I32(24);
        font.lfWeight = r.I32(28);
        font.lfItalic = r.U8(32);
        font.lfUnderline = r.U8(33);
        font.lfStrikeOut = r.U8(34);
        font.lfCharSet = r.U8(35);
        font.lfOutPrecision = r.U8(36);
        font.lfClipPrecision = r.U8(37);
        font.lfQuality = r.U8(38);
        font.lfPitchAndFamily = r.U8(39);
        // At most 31 characters and a zero.
        for (size_t i = 0; i + 1 < LF_FACESIZE; ++i) font.lfFaceName[i] = WCHAR(r.U16(40 + 2 * i));
        if (r.IsBad()) return EPlayResult::eBad;
        return result(StoreAt(table, objects, index, CreateFontIndirectW(&font)));
    }

    // Palettes.
    case EMR_CREATEPALETTE: {
        const uint32_t index = r.U32(8);
        const uint16_t version = r.U16(12), count = r.U16(14);
        if (r.IsBad() || !r.FitsArray(16, count, 4)) return EPlayResult::eBad;
        // LOGPALETTE is 4 bytes followed by its entries and declares one of them, so the block has
        // room for at least one even when the count is 0. No entries give 8 bytes, 16 entries give
        // 68.
        std::vector<uint8_t> block(4 + 4 * size_t(count ? count : 1));
        LOGPALETTE* palette = reinterpret_cast<LOGPALETTE*>(block.data());
        palette->palVersion = version;
        palette->palNumEntries = count;
        std::memcpy(palette->palPalEntry, bytes + 16, 4 * size_t(count));
        return result(StoreAt(table, objects, index, CreatePalette(palette)));
    }
    case EMR_SELECTPALETTE: {
        const uint32_t index = r.U32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = StockOrSlot(table, objects, index);
        if (!object || GetObjectType(object) != OBJ_PAL) return EPlayResult::eFailed;
        return result(SelectPalette(dc, static_cast<HPALETTE>(object), TRUE) != nullptr);
    }
    case EMR_SETPALETTEENTRIES: {
        const uint32_t index = r.U32(8), start = r.U32(12), count = r.U32(16);
        if (r.IsBad() || !r.FitsArray(20, count, 4)) return EPlayResult::eBad;
        HGDIOBJ object = StockOrSlot(table, objects, index);
        // A stock palette may be selected but not changed, since it is shared, so its index is
        // refused here and in EMR_RESIZEPALETTE.
        if (!object || GetObjectType(object) != OBJ_PAL || (index & kStockIndex)) return EPlayResult::eFailed;
        std::vector<PALETTEENTRY> entries(count);
        if (count) std::memcpy(entries.data(), bytes + 20, 4 * size_t(count));
        // Setting fewer entries than the record names, as when the range runs past the palette's
        // end, counts as failed.
        return result(SetPaletteEntries(static_cast<HPALETTE>(object), start, count, entries.data()) == count);
    }
    case EMR_RESIZEPALETTE: {
        const uint32_t index = r.U32(8), count = r.U32(12);
        if (r.IsBad()) return EPlayResult::eBad;
        HGDIOBJ object = StockOrSlot(table, objects, index);
        if (!object || GetObjectType(object) != OBJ_PAL || (index & kStockIndex)) return EPlayResult::eFailed;
        return result(ResizePalette(static_cast<HPALETTE>(object), count));
    }
    case EMR_REALIZEPALETTE: return result(RealizePalette(dc) != GDI_ERROR);

    // Shapes.
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16: {
        // This comparison holds for the types listed in this case, where the 16-bit ones have the
        // higher numbers.
        const bool small = type >= EMR_POLYBEZIER16;
        const uint32_t count = r.U32(24);
        if (r.IsBad() || !ReadPoints(r, 28, count, small, &points)) return EPlayResult::eBad;
        if (count > uint32_t(INT32_MAX)) return EPlayResult::eFailed;
        const POINT* p = points.data();
        // Both families list the shapes in the same order, so subtracting one base and adding the
        // other gives the 32-bit type. EMR_POLYGON16 is one past EMR_POLYBEZIER16 and so becomes
        // EMR_POLYGON, one past EMR_POLYBEZIER.
        switch (small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type) {
        case EMR_POLYBEZIER: return result(PolyBezier(dc, p, count));
        case EMR_POLYGON: return result(Polygon(dc, p, int(count)));
        case EMR_POLYLINE: return result(Polyline(dc, p, int(count)));
        case EMR_POLYBEZIERTO: return result(PolyBezierTo(dc, p, count));
        default: return result(PolylineTo(dc, p, count));
        }
    }
    case EMR_POLYPOLYLINE:
    case EMR_POLYPOLYGON:
    case EMR_POLYPOLYLINE16:
    case EMR_POLYPOLYGON16: {
        const bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
        const uint32_t figures = r.U32(24), total = r.U32(28);
        if (r.IsBad() || !r.FitsArray(32, figures, 4)) return EPlayResult::eBad;
        // The points follow the list of counts: with three figures they begin at 32 + 12 = 44.
        const uint64_t pointsAt = 32 + uint64_t(figures) * 4;
        if (!ReadPoints(r, size_t(pointsAt), total, small, &points)) return EPlayResult::eBad;
        std::vector<DWORD> counts(figures);
        uint64_t sum = 0;
        // The sum is kept in 64 bits so that large counts cannot wrap to a small total and pass
        // the test below. A sum below the total is accepted and leaves the last points unused.
        for (size_t i = 0; i < figures; ++i) sum += counts[i] = r.U32(32 + 4 * i);
        // The figures must take no more points than the record holds.
        if (sum > total) return EPlayResult::eBad;
        if (type == EMR_POLYPOLYLINE || type == EMR_POLYPOLYLINE16) {
            return result(PolyPolyline(dc, points.data(), counts.data(), figures));
        }
        if (figures > uint32_t(INT32_MAX)) return EPlayResult::eFailed;
        // PolyPolygon takes signed counts where PolyPolyline takes unsigned ones, so each count is
        // converted after a range test.
        std::vector<INT> signedCounts(figures);
        for (size_t i = 0; i < figures; ++i) {
            if (counts[i] > uint32_t(INT32_MAX)) return EPlayResult::eFailed;
            signedCounts[i] = INT(counts[i]);
        }
        return result(PolyPolygon(dc, points.data(), signedCounts.data(), int(figures)));
    }
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
        const bool small = type == EMR_POLYDRAW16;
        const uint32_t count = r.U32(24);
        if (r.IsBad() || !ReadPoints(r, 28, count, small, &points)) return EPlayResult::eBad;
        // One type byte a point follows the points. Five 16-bit points take the bytes 28 to 47, so
        // their types are at 48 to 52.
        const uint64_t typesAt = 28 + uint64_t(count) * (small ? 4 : 8);
        if (!r.Fits(typesAt, count)) return EPlayResult::eBad;
        if (count > uint32_t(INT32_MAX)) return EPlayResult::eFailed;
        return result(PolyDraw(dc, points.data(), bytes + typesAt, int(count)));
    }
    case EMR_SETPIXELV: {
        const POINT p = ReadPoint(r, 8);
        const COLORREF c = r.U32(16);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(SetPixelV(dc, p.x, p.y, c));
    }
    case EMR_LINETO: {
        const POINT p = ReadPoint(r, 8);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(LineTo(dc, p.x, p.y));
    }
    case EMR_ELLIPSE:
    case EMR_RECTANGLE: {
        const RECT b = ReadRect(r, 8);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(type == EMR_ELLIPSE ? Ellipse(dc, b.left, b.top, b.right, b.bottom)
                                          : Rectangle(dc, b.left, b.top, b.right, b.bottom));
    }
    case EMR_ROUNDRECT: {
        const RECT b = ReadRect(r, 8);
        const int cx = r.I32(24), cy = r.I32(28);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(RoundRect(dc, b.left, b.top, b.right, b.bottom, cx, cy));
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
        const RECT b = ReadRect(r, 8);
        const POINT s = ReadPoint(r, 24), t = ReadPoint(r, 32);
        if (r.IsBad()) return EPlayResult::eBad;
        switch (type) {
        case EMR_ARC: return result(Arc(dc, b.left, b.top, b.right, b.bottom, s.x, s.y, t.x, t.y));
        case EMR_CHORD: return result(Chord(dc, b.left, b.top, b.right, b.bottom, s.x, s.y, t.x, t.y));
        case EMR_PIE: return result(Pie(dc, b.left, b.top, b.right, b.bottom, s.x, s.y, t.x, t.y));
        default: return result(ArcTo(dc, b.left, b.top, b.right, b.bottom, s.x, s.y, t.x, t.y));
        }
    }
    case EMR_ANGLEARC: {
        const POINT c = ReadPoint(r, 8);
        const DWORD radius = r.U32(16);
        const FLOAT start = r.F32(20), sweep = r.F32(24);
        if (r.IsBad()) return EPlayResult::eBad;
        // An infinite or not-a-number angle has no point on the circle, so it fails here before
        // any arithmetic is done with it.
        if (!std::isfinite(start) || !std::isfinite(sweep)) return EPlayResult::eFailed;
        return result(AngleArc(dc, c.x, c.y, radius, start, sweep));
    }

    // Bitmaps.
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: {
        // The alpha and transparent blits have the stretch record's fields;
        // the operation's field holds the blend or the colour left out.
        const int x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
        const DWORD rop = r.U32(40);
        const int xSrc = r.I32(44), ySrc = r.I32(48);
        const uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92),
                       cbBits = r.U32(96);
        const bool stretch = type != EMR_BITBLT, plain = type == EMR_BITBLT || type == EMR_STRETCHBLT;
        // EMR_BITBLT has no source size, and its fields end before 100. Reading there would mark a
        // valid record as bad, so the target size is used instead.
        const int wSrc = stretch ? r.I32(100) : w, hSrc = stretch ? r.I32(104) : h;
        if (r.IsBad()) return EPlayResult::eBad;
        // No bitmap is allowed for the two plain blits, whose operation may need only the brush
        // and the target. The alpha and transparent blits cannot do without a source and go on to
        // RecordDib.
        if (cbBmi == 0 && plain) return result(PatBlt(dc, x, y, w, h, rop));
        SRecordDib dib;
        if (EPlayResult read = RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib);
            read != EPlayResult::eOk) {
            return read;
        }
        if (plain) return result(BlitDib(dc, dib, usage, x, y, w, h, xSrc, ySrc, wSrc, hSrc, rop));
        // The lowest byte comes first: 0x01800000 gives operation 0, flags 0, constant alpha 0x80
        // and alpha format 1. In the transparent blit the same 32 bits are passed whole as the
        // colour.
        const BLENDFUNCTION blend{BYTE(rop), BYTE(rop >> 8), BYTE(rop >> 16), BYTE(rop >> 24)};
        return result(WithDibContext(dc, dib, usage, [&](HDC memory) {
            return (type == EMR_ALPHABLEND ? AlphaBlend(dc, x, y, w, h, memory, xSrc, ySrc, wSrc, hSrc, blend)
                                           : TransparentBlt(dc, x, y, w, h, memory, xSrc, ySrc, wSrc, hSrc, rop)) != 0;
        }));
    }
    case EMR_STRETCHDIBITS: {
        const int x = r.I32(24), y = r.I32(28), xSrc = r.I32(32), ySrc = r.I32(36), wSrc = r.I32(40), hSrc = r.I32(44);
        const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
        const uint32_t usage = r.U32(64);
        const DWORD rop = r.U32(68);
        const int w = r.I32(72), h = r.I32(76);
        if (r.IsBad()) return EPlayResult::eBad;
        if (cbBmi == 0) return result(PatBlt(dc, x, y, w, h, rop));
        SRecordDib dib;
        if (EPlayResult read = RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib);
            read != EPlayResult::eOk) {
            return read;
        }
        // The record's bits go to the call directly, without the memory context the blit records
        // use, because the fields are this call's own arguments. A result of 0 scan lines counts
        // as failed.
        return result(StretchDIBits(dc, x, y, w, h, xSrc, ySrc, wSrc, hSrc, dib.pBits, dib.Info(), usage, rop) != 0);
    }
    case EMR_SETDIBITSTODEVICE: {
        const int x = r.I32(24), y = r.I32(28), xSrc = r.I32(32), ySrc = r.I32(36);
        const uint32_t wSrc = r.U32(40), hSrc = r.U32(44);
        const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
        const uint32_t usage = r.U32(64), startScan = r.U32(68), scans = r.U32(72);
        if (r.IsBad()) return EPlayResult::eBad;
        SRecordDib dib;
        if (EPlayResult read = RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib);
            read != EPlayResult::eOk) {
            return read;
        }
        return result(
            SetDIBitsToDevice(dc, x, y, wSrc, hSrc, xSrc, ySrc, startScan, scans, dib.pBits, dib.Info(), usage) != 0);
    }

    // Text.
    case EMR_EXTTEXTOUTA:
    case EMR_EXTTEXTOUTW:
        // The text description starts at 36, after the bounds, the graphics mode and the two
        // scales, none of which are read. It must be checked before DrawText reads through its
        // offsets.
        if (!TextFits(r, 36, type == EMR_EXTTEXTOUTW)) return EPlayResult::eBad;
        return result(DrawText(dc, r, 36, type == EMR_EXTTEXTOUTW));
    case EMR_POLYTEXTOUTA:
    case EMR_POLYTEXTOUTW: {
        const uint32_t strings = r.U32(36);
        if (r.IsBad() || !r.FitsArray(40, strings, 40)) return EPlayResult::eBad;
        // All strings are checked before the first is drawn, so a malformed record draws nothing
        // at all. Each description takes 40 bytes, the second one beginning at 80.
        for (size_t i = 0; i < strings; ++i) {
            if (!TextFits(r, 40 + 40 * i, type == EMR_POLYTEXTOUTW)) return EPlayResult::eBad;
        }
        bool done = true;
        // DrawText stands to the left of && so that it runs for each string even after an earlier
        // one failed. The record counts as failed if any did.
        for (size_t i = 0; i < strings; ++i) done = DrawText(dc, r, 40 + 40 * i, type == EMR_POLYTEXTOUTW) && done;
        return result(done);
    }
    case EMR_SMALLTEXTOUT: {
        const int x = r.I32(8), y = r.I32(12);
        const uint32_t chars = r.U32(16), options = r.U32(20);
        if (r.IsBad()) return EPlayResult::eBad;
        // ETO_NO_RECT leaves the rectangle out; ETO_SMALL_CHARS keeps 8-bit characters.
        const bool hasRect = !(options & 0x100), small = options & 0x200;
        // The text begins at 52 when the 16-byte rectangle is there and at 36 when it is left out.
        const uint64_t at = 36 + (hasRect ? 16 : 0);
        if (!r.FitsArray(at, chars, small ? 1 : 2)) return EPlayResult::eBad;
        const RECT rect = hasRect ? ReadRect(r, 36) : RECT{};
        std::vector<WCHAR> text(chars);
        for (size_t i = 0; i < chars; ++i) text[i] = small ? WCHAR(r.U8(at + i)) : WCHAR(r.U16(at + 2 * i));
        return result(ExtTextOutW(dc, x, y, options & (ETO_OPAQUE | ETO_CLIPPED | ETO_GLYPH_INDEX), hasRect ? &rect : nullptr,
                                  text.data(), chars, nullptr));
    }
    case EMR_SETTEXTJUSTIFICATION: {
        const int extra = r.I32(8), breaks = r.I32(12);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(SetTextJustification(dc, extra, breaks));
    }

    // Paths.
    case EMR_BEGINPATH: return result(BeginPath(dc));
    case EMR_ENDPATH: return result(EndPath(dc));
    case EMR_ABORTPATH: return result(AbortPath(dc));
    case EMR_CLOSEFIGURE: return result(CloseFigure(dc));
    case EMR_FLATTENPATH: return result(FlattenPath(dc));
    case EMR_WIDENPATH: return result(WidenPath(dc));
    case EMR_FILLPATH:
    case EMR_STROKEANDFILLPATH:
    case EMR_STROKEPATH: {
        // The bounds the record carries are the recorder's; the path's own are used.
        ReadRect(r, 8);
        if (r.IsBad()) return EPlayResult::eBad;
        if (type == EMR_FILLPATH) return result(FillPath(dc));
        return result(type == EMR_STROKEPATH ? StrokePath(dc) : StrokeAndFillPath(dc));
    }
    case EMR_SELECTCLIPPATH: {
        const int mode = r.I32(8);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(SelectClipPath(dc, mode));
    }

    // Clipping.
    case EMR_EXCLUDECLIPRECT:
    case EMR_INTERSECTCLIPRECT: {
        const RECT b = ReadRect(r, 8);
        if (r.IsBad()) return EPlayResult::eBad;
        const int made = type == EMR_EXCLUDECLIPRECT ? ExcludeClipRect(dc, b.left, b.top, b.right, b.bottom)
                                                     : IntersectClipRect(dc, b.left, b.top, b.right, b.bottom);
        // An empty clip is a valid outcome and not ERROR, so clipping everything away still counts
        // as played.
        return result(made != ERROR);
    }
    case EMR_OFFSETCLIPRGN: {
        const POINT p = ReadPoint(r, 8);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(OffsetClipRgn(dc, p.x, p.y) != ERROR);
    }
    case EMR_SETMETARGN: return result(SetMetaRgn(dc) != ERROR);
    case EMR_EXTSELECTCLIPRGN: {
        const uint32_t regionBytes = r.U32(8);
        const int mode = r.I32(12);
        if (r.IsBad()) return EPlayResult::eBad;
        // No data with RGN_COPY removes the clip.
        if (regionBytes == 0) return result(mode == RGN_COPY && ExtSelectClipRgn(dc, nullptr, RGN_COPY) != ERROR);
        if (!RegionFits(r, 16, regionBytes)) return EPlayResult::eBad;
        // The region is in the reference device's pixels: only the frame and the
        // caller's own mapping put it onto the target, never the records' mapping.
        XFORM onto{};
        // mInit takes reference pixels to the caller's logical units, and PageMatrix takes those
        // to device pixels, the units a clip region is selected in. Without emulation the region
        // is used as it stands.
        if (emulate) onto = e->mInit.Then(PageMatrix(dc)).ToXform();
        HRGN region = ExtCreateRegion(emulate ? &onto : nullptr, regionBytes,
                                      reinterpret_cast<const RGNDATA*>(bytes + 16));
        if (!region) return EPlayResult::eFailed;
        const int made = ExtSelectClipRgn(dc, region, mode);
        DeleteObject(region);
        return result(made != ERROR);
    }

    // Regions drawn in logical units.
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_INVERTRGN:
    case EMR_PAINTRGN: {
        const uint32_t regionBytes = r.U32(24);
        // The region data follows each type's own fields: the fill record has a brush index at 28,
        // the frame record also a width and height at 32 and 36, and the other two have none.
        const size_t at = type == EMR_FILLRGN ? 32 : type == EMR_FRAMERGN ? 40 : 28;
        const uint32_t brushIndex = type == EMR_FILLRGN || type == EMR_FRAMERGN ? r.U32(28) : 0;
        const int frameW = type == EMR_FRAMERGN ? r.I32(32) : 0, frameH = type == EMR_FRAMERGN ? r.I32(36) : 0;
        if (r.IsBad() || !RegionFits(r, at, regionBytes)) return EPlayResult::eBad;
        HBRUSH brush = nullptr;
        if (type == EMR_FILLRGN || type == EMR_FRAMERGN) {
            brush = static_cast<HBRUSH>(StockOrSlot(table, objects, brushIndex));
            // A slot can hold any kind of object, so the type is tested before the handle is used
            // as a brush. Index 0, the metafile, is refused as well.
            if (!brush || (!(brushIndex & kStockIndex) && brushIndex == 0) || GetObjectType(brush) != OBJ_BRUSH)
                return EPlayResult::eFailed;
        }
        HRGN region = ExtCreateRegion(nullptr, regionBytes, reinterpret_cast<const RGNDATA*>(bytes + at));
        if (!region) return EPlayResult::eFailed;
        BOOL done = FALSE;
        if (type == EMR_FILLRGN)
            done = FillRgn(dc, region, brush);
        else if (type == EMR_FRAMERGN)
            done = FrameRgn(dc, region, brush, frameW, frameH);
        else
            done = type == EMR_INVERTRGN ? InvertRgn(dc, region) : PaintRgn(dc, region);
        DeleteObject(region);
        return result(done);
    }

    case EMR_MASKBLT:
    case EMR_PLGBLT: {
        // The two share their fields from the source's transform on, 12 bytes apart.
        const bool mask = type == EMR_MASKBLT;
        // Fields are read relative to this offset: the usage is at 52 + 28 = 80 in the mask record
        // and at 64 + 28 = 92 in the parallelogram one.
        const size_t at = mask ? 52 : 64;
        const uint32_t usage = r.U32(at + 28), offBmi = r.U32(at + 32), cbBmi = r.U32(at + 36),
                       offBits = r.U32(at + 40), cbBits = r.U32(at + 44);
        const int xMask = r.I32(at + 48), yMask = r.I32(at + 52);
        const uint32_t maskUsage = r.U32(at + 56), offMaskBmi = r.U32(at + 60), cbMaskBmi = r.U32(at + 64),
                       offMaskBits = r.U32(at + 68), cbMaskBits = r.U32(at + 72);
        if (r.IsBad()) return EPlayResult::eBad;
        SRecordDib maskDib;
        HBITMAP maskBitmap = nullptr;
        // Without a mask the bitmap stays null and the blit is called with none. A mask that is
        // present but is not a one-bit picture makes the record fail instead of being drawn
        // unmasked.
        if (cbMaskBmi) {
            if (EPlayResult read = RecordDib(bytes, size, offMaskBmi, cbMaskBmi, offMaskBits, cbMaskBits, maskUsage,
                                             &maskDib);
                read != EPlayResult::eOk) {
                return read;
            }
            maskBitmap = MonochromeBitmap(maskDib);
            if (!maskBitmap) return EPlayResult::eFailed;
        }
        bool done = false;
        if (mask) {
            const int x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
            const DWORD rop = r.U32(40);
            const int xSrc = r.I32(44), ySrc = r.I32(48);
            SRecordDib dib;
            EPlayResult read = cbBmi ? RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib)
                                     : EPlayResult::eOk;
            if (read == EPlayResult::eOk) {
                // No source bitmap: operations of pattern and destination only.
                done = cbBmi ? WithDibContext(dc, dib, usage,
                                              [&](HDC memory) {
                                                  return MaskBlt(dc, x, y, w, h, memory, xSrc, ySrc, maskBitmap, xMask,
                                                                 yMask, rop) != 0;
                                              })
                             : MaskBlt(dc, x, y, w, h, nullptr, 0, 0, maskBitmap, xMask, yMask, rop) != 0;
            }
            // The mask bitmap is owned here and must go on every path from this point, so the
            // source's outcome is held in `read` and returned after the deletion, in this branch
            // and in the one below.
            if (maskBitmap) DeleteObject(maskBitmap);
            if (read != EPlayResult::eOk) return read;
            return result(done);
        }
        const POINT corners[3] = {ReadPoint(r, 24), ReadPoint(r, 32), ReadPoint(r, 40)};
        const int xSrc = r.I32(48), ySrc = r.I32(52), wSrc = r.I32(56), hSrc = r.I32(60);
        SRecordDib dib;
        // A parallelogram blit has no form without a source, so the bitmap is read without asking
        // first whether the record names one.
        const EPlayResult read = RecordDib(bytes, size, offBmi, cbBmi, offBits, cbBits, usage, &dib);
        if (read == EPlayResult::eOk) {
            done = WithDibContext(dc, dib, usage, [&](HDC memory) {
                return PlgBlt(dc, corners, memory, xSrc, ySrc, wSrc, hSrc, maskBitmap, xMask, yMask) != 0;
            });
        }
        if (maskBitmap) DeleteObject(maskBitmap);
        if (read != EPlayResult::eOk) return read;
        return result(done);
    }
    case EMR_GRADIENTFILL: {
        const uint32_t count = r.U32(24), meshes = r.U32(28), mode = r.U32(32);
        if (r.IsBad()) return EPlayResult::eBad;
        if (mode > GRADIENT_FILL_TRIANGLE) return EPlayResult::eFailed;
        // A triangle names three vertices and a rectangle two, 4 bytes each.
        const uint64_t meshBytes = mode == GRADIENT_FILL_TRIANGLE ? 12 : 8;
        if (!r.FitsArray(36, count, 16) || !r.FitsArray(36 + 16 * uint64_t(count), meshes, meshBytes))
            return EPlayResult::eBad;
        std::vector<TRIVERTEX> vertices(count);
        for (size_t i = 0; i < count; ++i) {
            const size_t v = 36 + 16 * i;
            vertices[i] = TRIVERTEX{r.I32(v), r.I32(v + 4), r.U16(v + 8), r.U16(v + 10), r.U16(v + 12), r.U16(v + 14)};
        }
        // The mesh follows the vertices of 16 bytes each: with four of them it begins at 36 + 64 =
        // 100. The indices are read as one flat list, so two triangles give six.
        const size_t meshAt = 36 + 16 * size_t(count);
        std::vector<ULONG> indices(size_t(meshes) * (meshBytes / 4));
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = r.U32(meshAt + 4 * i);
        if (r.IsBad()) return EPlayResult::eBad;
        // An empty mesh has nothing to fill and counts as played.
        if (meshes == 0) return EPlayResult::eOk;
        // An index past the vertices makes the call fail.
        return result(GradientFill(dc, vertices.data(), count, indices.data(), meshes, mode));
    }
    case EMR_EXTFLOODFILL: {
        const POINT p = ReadPoint(r, 8);
        const COLORREF colour = r.U32(16);
        const uint32_t mode = r.U32(20);
        if (r.IsBad()) return EPlayResult::eBad;
        return result(ExtFloodFill(dc, p.x, p.y, colour, mode));
    }
    // A type this player does not know is passed over and does not make the playback incomplete.
    default: return EPlayResult::eOk;
    }
}

}  // namespace gdi

using namespace gdi;

// Plays one record, inside an enumeration or on its own. The enumeration is found again by the
// address of its handle table, so a callback must pass on the table it was given for the kept
// mapping to apply. For a record the caller built, nSize must state the bytes that are really
// there.
BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, UINT objects) {
    if (!table || !record) return FALSE;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    uint64_t size = LoadLE32(bytes + 4);
    SEnumeration* e = FindEnumeration(table);
    // For the record now being enumerated the true length is known, so a size field altered by the
    // callback cannot reach past the copy. The object count is held to the real table in the same
    // way.
    if (e && bytes == e->pRecord) size = std::min<uint64_t>(size, e->nRecordBytes);
    if (e) objects = std::min<UINT>(objects, UINT(e->aSlots.size()));
    if (size < 8 || size > SIZE_MAX) return FALSE;
    const EPlayResult played = PlayEnhRecord(dc, table, bytes, size_t(size), objects, e);
    // The two flags differ in effect: bBadRecord ends the enumeration as soon as the callback
    // returns, while bIncomplete is reported at the end.
    if (played == EPlayResult::eBad && e) e->bBadRecord = true;
    if (played != EPlayResult::eOk && e) e->bIncomplete = true;
    return played == EPlayResult::eOk;
}

namespace {

// Reference-device pixels of the frame onto `rect`.
bool FrameOnto(const ENHMETAHEADER& h, const RECT& rect, SMatrix* out) {
    const double frameW = double(h.rclFrame.right) - h.rclFrame.left;
    const double frameH = double(h.rclFrame.bottom) - h.rclFrame.top;
    if (frameW == 0 || frameH == 0 || h.szlDevice.cx <= 0 || h.szlDevice.cy <= 0 || h.szlMillimeters.cx <= 0 ||
        h.szlMillimeters.cy <= 0) {
        return false;
    }
    // 0.01 mm of the frame in pixels of the reference device.
    const double pxX = double(h.szlDevice.cx) / (h.szlMillimeters.cx * 100.0);
    const double pxY = double(h.szlDevice.cy) / (h.szlMillimeters.cy * 100.0);
    SMatrix m;
    m.m11 = (double(rect.right) - rect.left) / (frameW * pxX);
    m.m22 = (double(rect.bottom) - rect.top) / (frameH * pxY);
    m.dx = rect.left - h.rclFrame.left * pxX * m.m11;
    m.dy = rect.top - h.rclFrame.top * pxY * m.m22;
    *out = m;
    return true;
}

// The work behind both public calls. It ends with TRUE only at the end record; a callback
// returning 0, a malformed record or bytes that run out first give FALSE. `incomplete` may be null
// and is written when the record loop has run, not on the early failures before it.
BOOL EnumerateEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, LPARAM data, const RECT* rect,
                          bool* incomplete) {
    ENHMETAHEADER header;
    CBytes bytes = EnhMetaFileBytes(metafile, &header);
    if (!bytes) return FALSE;
    SEnumeration e;
    e.bEnhanced = true;
    e.oHeader = header;
    try {
        // Slot 0 is needed for the metafile even when the header states no handles, so the table
        // has at least one entry.
        e.aSlots.assign(header.nHandles ? header.nHandles : 1, nullptr);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    e.aSlots[0] = metafile;
    int saved = 0;
    if (dc) {
        SMatrix onto;
        // This comes before SaveDC, so failing here leaves nothing to restore.
        if (rect && !FrameOnto(header, *rect, &onto)) return FALSE;
        saved = SaveDC(dc);
        if (!saved) return FALSE;
        // The context's own world transform stays outermost.
        SMatrix own;
        // Without the advanced mode the context has no world transform of its own, and `own` stays
        // the identity. SetWorldTransform works in the advanced mode only, so the mode is switched
        // below, after the save that brings the old one back.
        if (GetGraphicsMode(dc) == GM_ADVANCED) {
            XFORM xf;
            if (GetWorldTransform(dc, &xf)) own = SMatrix::FromXform(xf);
        }
        SetGraphicsMode(dc, GM_ADVANCED);
        e.hdc = dc;
        e.bMapping = true;
        e.mInit = rect ? onto.Then(own) : own;
        // A metafile starts from the interface's defaults.
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        SetTextAlign(dc, 0);
        SetROP2(dc, R2_COPYPEN);
        SetArcDirection(dc, AD_COUNTERCLOCKWISE);
        SetPolyFillMode(dc, ALTERNATE);
        SetStretchBltMode(dc, BLACKONWHITE);
        if (!ApplyMapping(dc, e)) {
            RestoreDC(dc, saved);
            return FALSE;
        }
    }
    // Has to be in place before the first callback, because PlayEnhMetaFileRecord receives nothing
    // but the table and looks the enumeration up by it.
    CEnumerationScope scope(e);
    const uint8_t* base = bytes->data();
    const size_t end = bytes->size();
    size_t offset = 0;
    std::vector<uint32_t> copy;
    BOOL result = TRUE;
    for (;;) {
        size_t recordBytes = 0;
        bool bad = false;
        if (!NextEnhRecord(base, end, offset, &recordBytes, &bad)) {
            result = FALSE;
            break;
        }
        // Copying into 32-bit units gives the callback an aligned record. The buffer is reused for
        // each record, so a callback must not keep the pointer after it returns.
        copy.resize(recordBytes / 4);
        std::memcpy(copy.data(), base + offset, recordBytes);
        e.pRecord = reinterpret_cast<const uint8_t*>(copy.data());
        e.nRecordBytes = recordBytes;
        const DWORD type = copy[0];
        if (!proc(dc, e.Table(), reinterpret_cast<const ENHMETARECORD*>(copy.data()), int(e.aSlots.size()), data)) {
            result = FALSE;
            break;
        }
        // Set by PlayEnhMetaFileRecord during the callback, so a malformed record ends the
        // enumeration even if the callback asked to go on.
        if (e.bBadRecord) {
            result = FALSE;
            break;
        }
        if (type == EMR_EOF) break;
        offset += recordBytes;
    }
    // Restoring to the saved level also undoes saves the records left open, and it selects the
    // caller's objects back. It must come before the loop below, which deletes objects that may
    // still have been selected.
    if (dc) RestoreDC(dc, saved);
    // Starts at 1 because slot 0 is the metafile, which belongs to the caller.
    for (size_t i = 1; i < e.aSlots.size(); ++i) {
        if (e.aSlots[i]) DeleteObject(e.aSlots[i]);
    }
    if (incomplete) *incomplete = e.bIncomplete;
    return result;
}

// Returns 1 even when the record failed, so that the rest of the picture is still drawn. The
// outcome is not lost: PlayEnhMetaFileRecord leaves it in the enumeration's flags.
int PlayOne(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM) {
    PlayEnhMetaFileRecord(dc, table, record, UINT(objects));
    return 1;
}

}  // namespace

// With a null context the records are enumerated without any save, mapping or default setup, and
// `rect` is ignored. Records that failed to play do not change the result here, unless they were
// malformed.
BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, LPARAM data, const RECT* rect) {
    if (!proc) return FALSE;
    return EnumerateEnhMetaFile(dc, metafile, proc, data, rect, nullptr);
}

BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect) {
    const DWORD type = GetObjectType(dc);
    // Unlike the enumeration, playing needs a real display or memory context and a rectangle, so a
    // null or a recording one is turned away here.
    if ((type != OBJ_DC && type != OBJ_MEMDC) || !rect) return FALSE;
    bool incomplete = false;
    // TRUE means that every record was played. One failed record gives FALSE although the others
    // have been drawn.
    return EnumerateEnhMetaFile(dc, metafile, PlayOne, 0, rect, &incomplete) && !incomplete;
}
