// Metafile recording of pixels: blits carry their source as a DIB (the
// caller's own DIB, or the source context's pixels read out), pattern
// brushes their pattern, palettes their entries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/GdiRaster.h"
#include "platform/gdi/MetafileRecorder.h"
#include "platform/gdi/MetafileRecords.h"
#include "platform/limits/CheckedSize.h"

namespace gdi {

namespace {

// Turns blits, pattern brushes and palettes into the bytes of metafile records. A blit with a
// source first gathers its pixels into an SRecordedDib, through CallerDib for a caller's DIB or
// SourceDib for a context's surface, and both lay down the header with MakeHead. The numbers are
// then range-checked for the 16-bit format or written as 32-bit fields, and WmfDibRecord or
// EmfDibRecord joins them to the DIB. The checks that can refuse a blit come before the bounds
// grow and before its record is written, so a refused blit leaves no trace.
bool Fits16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Larger DIBs would not fit a record's 32-bit size.
constexpr uint64_t kMaxRecordDibBytes = 0x7FFF0000;

// A DIB with a 40-byte header, its masks and colour table, and its rows.
bool MakeHead(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const DWORD* masks,
              const std::vector<RGBQUAD>& table, uint64_t imageBytes, SRecordedDib* out) {
    if (imageBytes > kMaxRecordDibBytes) return false;
    std::vector<uint8_t>& h = out->aHead;
    h.clear();
    AppendLE32(h, 40);
    AppendLE32(h, uint32_t(width));
    AppendLE32(h, uint32_t(height));
    AppendLE16(h, 1);
    AppendLE16(h, bits);
    AppendLE32(h, compression);
    AppendLE32(h, uint32_t(imageBytes));
    AppendLE32(h, 0), AppendLE32(h, 0);  // no resolution
    // The table length is written out so that a short table is read at its true size: an 8-bit DIB
    // with 16 colours gets 16 here and 64 bytes of table.
    AppendLE32(h, uint32_t(table.size()));
    AppendLE32(h, 0);
    // The masks stand between the 40-byte header and the table, which then starts at byte 52. The
    // pointer is read for BI_BITFIELDS alone, which is why the BI_RGB callers may pass null.
    if (compression == BI_BITFIELDS) {
        for (int i = 0; i < 3; ++i) AppendLE32(h, masks[i]);
    }
    for (const RGBQUAD& q : table) h.insert(h.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed, 0});
    return true;
}

}  // namespace

// Copies `rows` rows of the caller's pixels. The row count and the recorded height are separate
// arguments because DibToDevice records a part of an image; the sign of `height` gives the row
// order. The buffer behind `bits` must hold that many aligned rows, since its length is not passed
// and cannot be tested.
bool CRecorder::CallerDib(CDC& dc, const BITMAPINFO* info, const void* bits, UINT usage, int64_t rows, int32_t height,
                          SRecordedDib* out) {
    if (!info || !bits || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    SPixelFormat format;
    // Compressed pixels have no size of their own to copy by.
    if (!DibFormat(h, DibMasks(info), &format)) return false;
    if (rows < 1 || !IsImageSizeAllowed(h.biWidth, rows, h.biBitCount)) return false;
    const uint64_t bytes = AlignedRowBytes(h.biWidth, h.biBitCount) * uint64_t(rows);
    // Palette indices are resolved here: the record's table holds colours, as many as the caller's.
    std::vector<RGBQUAD> table = DibColourTable(info, usage, SelectedPalette(dc));
    // A biClrUsed of 0 leaves the table at the length it came with, and so does a count beyond
    // that length.
    if (h.biClrUsed && h.biClrUsed < table.size()) table.resize(h.biClrUsed);
    if (!MakeHead(h.biWidth, height, h.biBitCount, h.biCompression, DibMasks(info), table, bytes, out)) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bits);
    out->aBits.assign(p, p + bytes);
    return true;
}

// Reads a rectangle of the source's surface, in its device pixels, into a new uncompressed DIB: 1
// bit per pixel for a monochrome surface, 24 otherwise. The rectangle may reach outside the
// surface. `dc` is the recording context and supplies the two colours of a monochrome table.
bool CRecorder::SourceDib(CDC& dc, CDC& source, int64_t x0, int64_t y0, int64_t width, int64_t height,
                          SRecordedDib* out) {
    CBitmap* surface = source.Surface();
    if (!surface || width < 1 || height < 1) return false;
    const bool mono = surface->IsMonochromeDevice();
    const uint16_t bits = mono ? 1 : 24;
    if (!IsImageSizeAllowed(width, height, bits)) return false;
    const uint64_t rowBytes = AlignedRowBytes(width, bits);
    const uint64_t bytes = rowBytes * uint64_t(height);
    std::vector<RGBQUAD> table;
    if (mono) {
        // A monochrome source draws in the destination's text and background colours.
        const COLORREF text = dc.m_oState.crText, bk = dc.m_oState.crBk;
        table = {RGBQUAD{GetBValue(text), GetGValue(text), GetRValue(text), 0},
                 RGBQUAD{GetBValue(bk), GetGValue(bk), GetRValue(bk), 0}};
    }
    // Bottom-up, as readers expect DIBs to be; source rows still count from the top.
    if (!MakeHead(int32_t(width), int32_t(height), bits, BI_RGB, nullptr, table, bytes, out)) return false;
    // Pixels outside the surface keep this zero, since the loops skip them: black at 24 bits, and
    // entry 0, the text colour, at 1 bit.
    out->aBits.assign(size_t(bytes), 0);
    const CColourMapper mapper(*surface, *SelectedPalette(source));
    for (int64_t y = 0; y < height; ++y) {
        const int64_t sy = y0 + y;
        if (sy < 0 || sy >= surface->m_nHeight) continue;
        // The top row goes last in memory: with a height of 4, y = 0 fills row 3 and y = 3 fills
        // row 0.
        uint8_t* row = out->aBits.data() + size_t(rowBytes) * size_t(height - 1 - y);
        for (int64_t x = 0; x < width; ++x) {
            const int64_t sx = x0 + x;
            if (sx < 0 || sx >= surface->m_nWidth) continue;
            const uint32_t pixel = ReadPixel(*surface, int(sx), int(sy));
            if (mono) {
                // The leftmost pixel is the highest bit of its byte: x = 10 sets bit 0x20 of byte
                // 1.
                if (pixel) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            const COLORREF c = mapper.Colour(pixel);
            row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
        }
    }
    return true;
}

// Takes in four corners instead of two because a rotating transform can put the extremes at any of
// them. The 64-bit parameters keep x + w from overflowing when the values come from ints.
void CRecorder::GrowRect(CDC& dc, int64_t x, int64_t y, int64_t w, int64_t h) {
    GrowLogical(dc, x, y);
    GrowLogical(dc, x + w, y);
    GrowLogical(dc, x, y + h);
    GrowLogical(dc, x + w, y + h);
}

// Builds the bounds field that opens a drawing record: the device-space box round the mapped
// rectangle, as left, top, right, bottom. A negative width or height still gives an ordered box,
// since the corners go through min and max.
std::vector<uint8_t> CRecorder::DeviceBox(CDC& dc, int64_t x, int64_t y, int64_t w, int64_t h) {
    double l = 0, t = 0, r = 0, b = 0;
    bool any = false;
    for (int64_t px : {x, x + w}) {
        for (int64_t py : {y, y + h}) {
            double dx, dy;
            dc.ToDevice().Apply(double(px), double(py), &dx, &dy);
            // The first corner sets the box; starting from the zeros would pull the device origin
            // into it.
            if (!any) l = r = dx, t = b = dy, any = true;
            l = std::min(l, dx), r = std::max(r, dx), t = std::min(t, dy), b = std::max(b, dy);
        }
    }
    std::vector<uint8_t> f;
    for (double v : {l, t, r, b}) AppendLE32(f, uint32_t(RecordPixel(v)));
    return f;
}

// The 16-bit format refuses values out of range, because 40000 cut to 16 bits would read back as
// -25536. The enhanced format has 32-bit fields, so there the call succeeds with whatever it is
// given.
bool CRecorder::PatBlt(CDC& dc, int x, int y, int w, int h, DWORD rop) {
    if (!m_bEnhanced) {
        for (int v : {x, y, w, h}) {
            if (!Fits16(v)) return false;
        }
        // The raster operation goes low word first, then the parameters from last to first:
        // PATCOPY, 0x00F00021, becomes 0x0021 and 0x00F0.
        Wmf(META_PATBLT, {int(rop & 0xFFFF), int(rop >> 16), h, w, y, x});
        return true;
    }
    GrowRect(dc, x, y, w, h);
    // A blit without a source: the bitmap fields are all zero.
    std::vector<uint8_t> f = DeviceBox(dc, x, y, w, h);
    for (int v : {x, y, w, h}) AppendLE32(f, uint32_t(v));
    AppendLE32(f, rop);
    AppendLE32(f, 0), AppendLE32(f, 0);
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) AppendLE32(f, std::bit_cast<uint32_t>(v));
    // Source background colour, usage, and the DIB's offsets and sizes. They bring the record to
    // 100 bytes: 8 of head, 16 bounds, 16 rectangle, 4 operation, 8 source point, 24 transform and
    // these 24.
    for (int i = 0; i < 6; ++i) AppendLE32(f, 0);
    EmfRecord(EMR_BITBLT, f);
    return true;
}

// Select also writes the creation record when the brush is new to the metafile, so it has to come
// before the blit. The context's own brush is selected again even when the blit was refused;
// otherwise later shapes would be painted with the fill's brush.
bool CRecorder::FillRect(CDC& dc, CBrush& brush, const RECT& rect) {
    // The brush selected for the fill and the context's own selected again.
    if (!Select(brush)) return false;
    const bool done = PatBlt(dc, rect.left, rect.top, int(int64_t(rect.right) - rect.left),
                             int(int64_t(rect.bottom) - rect.top), PATCOPY);
    Select(*SelectedBrush(dc));
    return done;
}

void CRecorder::WmfDibRecord(uint16_t function, std::vector<uint16_t> words, const SRecordedDib& dib) {
    const size_t bytes = dib.aHead.size() + dib.aBits.size();
    words.reserve(words.size() + (bytes + 1) / 2);
    // Bytes paired into words after the parameters.
    std::vector<uint8_t> all;
    all.reserve(bytes + 1);
    all.insert(all.end(), dib.aHead.begin(), dib.aHead.end());
    all.insert(all.end(), dib.aBits.begin(), dib.aBits.end());
    // Records are made of 16-bit words, so an odd byte count gets one zero byte, which also keeps
    // all[i + 1] inside the vector.
    if (all.size() % 2) all.push_back(0);
    for (size_t i = 0; i < all.size(); i += 2) words.push_back(uint16_t(all[i] | all[i + 1] << 8));
    WmfRecord(function, words);
}

// `fields` holds the record from just after its type and size, and must already have 16 bytes
// reserved at `bmiAt`.
void CRecorder::EmfDibRecord(uint32_t type, std::vector<uint8_t> fields, size_t bmiAt, const SRecordedDib& dib) {
    // The offsets and sizes at bmiAt: header, then pixels straight after it.
    const uint32_t head = uint32_t(8 + fields.size());
    const uint32_t headBytes = uint32_t(dib.aHead.size()), bitsBytes = uint32_t(dib.aBits.size());
    // Offsets count from the start of the record, hence the 8 added for type and size. An
    // EMR_BITBLT has 92 bytes of fields, so its header lies at 100 and, with a 40-byte head, its
    // pixels at 140.
    StoreLE32(fields.data() + bmiAt, head);
    StoreLE32(fields.data() + bmiAt + 4, headBytes);
    StoreLE32(fields.data() + bmiAt + 8, head + headBytes);
    StoreLE32(fields.data() + bmiAt + 12, bitsBytes);
    fields.insert(fields.end(), dib.aHead.begin(), dib.aHead.end());
    fields.insert(fields.end(), dib.aBits.begin(), dib.aBits.end());
    EmfRecord(type, fields);
}

// Records the source's pixels themselves, so that the metafile does not need the source context
// afterwards. The plain blit record is used when source and destination sizes agree and the caller
// did not ask for stretching.
bool CRecorder::Blit(CDC& dc, int x, int y, int w, int h, CDC& source, int xSrc, int ySrc, int wSrc, int hSrc,
                     DWORD rop, bool stretch) {
    // The source rectangle on the source's device, read out whole.
    double sx0, sy0, sx1, sy1;
    const SMatrix& m = source.ToDevice();
    m.Apply(xSrc, ySrc, &sx0, &sy0);
    m.Apply(double(xSrc) + wSrc, double(ySrc) + hSrc, &sx1, &sy1);
    for (double v : {sx0, sy0, sx1, sy1}) {
        // The bound keeps the rounding defined and the sizes representable: corners at -1e9 and
        // 1e9 are 2e9 apart, which still fits a 32-bit width.
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
    }
    const int64_t ax = std::llround(sx0), ay = std::llround(sy0), bx = std::llround(sx1), by = std::llround(sy1);
    const int64_t left = std::min(ax, bx), top = std::min(ay, by);
    const int64_t width = std::max<int64_t>(1, std::llabs(bx - ax)), height = std::max<int64_t>(1, std::llabs(by - ay));
    SRecordedDib dib;
    if (!SourceDib(dc, source, left, top, width, height, &dib)) return false;
    // The part of the DIB the blit reads, mirrored where the source extent runs backwards.
    const int64_t dx0 = ax - left, dy0 = ay - top, dw = bx - ax, dh = by - ay;
    // Signed sizes are compared, so mirroring counts as a stretch. Without scaling, a source at 10
    // with width -4 gives left = 6, dx0 = 4 and dw = -4, which differs from w = 4.
    const bool same = dw == w && dh == h;
    const int64_t useW = dw == 0 ? 1 : dw, useH = dh == 0 ? 1 : dh;
    if (!m_bEnhanced) {
        for (int64_t v : {int64_t(x), int64_t(y), int64_t(w), int64_t(h), dx0, dy0, useW, useH}) {
            if (!Fits16(v)) return false;
        }
        if (same && !stretch) {
            WmfDibRecord(META_DIBBITBLT,
                         {uint16_t(rop), uint16_t(rop >> 16), uint16_t(dy0), uint16_t(dx0), uint16_t(h), uint16_t(w),
                          uint16_t(y), uint16_t(x)},
                         dib);
        } else {
            WmfDibRecord(META_DIBSTRETCHBLT,
                         {uint16_t(rop), uint16_t(rop >> 16), uint16_t(useH), uint16_t(useW), uint16_t(dy0),
                          uint16_t(dx0), uint16_t(h), uint16_t(w), uint16_t(y), uint16_t(x)},
                         dib);
        }
        return true;
    }
    GrowRect(dc, x, y, w, h);
    const bool bitblt = same && !stretch;
    std::vector<uint8_t> f = DeviceBox(dc, x, y, w, h);
    for (int v : {x, y, w, h}) AppendLE32(f, uint32_t(v));
    AppendLE32(f, rop);
    AppendLE32(f, uint32_t(dx0)), AppendLE32(f, uint32_t(dy0));
    // The identity, because the source's transform was already used to find the pixels read.
    for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) AppendLE32(f, std::bit_cast<uint32_t>(v));
    AppendLE32(f, source.m_oState.crBk);
    AppendLE32(f, DIB_RGB_COLORS);
    const size_t bmiAt = f.size();
    for (int i = 0; i < 4; ++i) AppendLE32(f, 0);
    if (!bitblt) AppendLE32(f, uint32_t(useW)), AppendLE32(f, uint32_t(useH));
    EmfDibRecord(bitblt ? EMR_BITBLT : EMR_STRETCHBLT, std::move(f), bmiAt, dib);
    return true;
}

// The DIB goes in at its full height and in its own row order, with the source rectangle passed on
// unchanged. The usage recorded is DIB_RGB_COLORS even for a call with palette indices, because
// CallerDib has turned those into colours.
bool CRecorder::StretchDib(CDC& dc, int x, int y, int w, int h, int xSrc, int ySrc, int wSrc, int hSrc,
                           const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    if (!info) return false;
    const int32_t height = info->bmiHeader.biHeight;
    SRecordedDib dib;
    if (!CallerDib(dc, info, bits, usage, height < 0 ? -int64_t(height) : height, height, &dib)) return false;
    if (!m_bEnhanced) {
        for (int v : {x, y, w, h, xSrc, ySrc, wSrc, hSrc}) {
            if (!Fits16(v)) return false;
        }
        WmfDibRecord(META_STRETCHDIB,
                     {uint16_t(rop), uint16_t(rop >> 16), uint16_t(DIB_RGB_COLORS), uint16_t(hSrc), uint16_t(wSrc),
                      uint16_t(ySrc), uint16_t(xSrc), uint16_t(h), uint16_t(w), uint16_t(y), uint16_t(x)},
                     dib);
        return true;
    }
    GrowRect(dc, x, y, w, h);
    std::vector<uint8_t> f = DeviceBox(dc, x, y, w, h);
    for (int v : {x, y, xSrc, ySrc, wSrc, hSrc}) AppendLE32(f, uint32_t(v));
    const size_t bmiAt = f.size();
    for (int i = 0; i < 4; ++i) AppendLE32(f, 0);
    AppendLE32(f, DIB_RGB_COLORS);
    AppendLE32(f, rop);
    AppendLE32(f, uint32_t(w)), AppendLE32(f, uint32_t(h));
    EmfDibRecord(EMR_STRETCHDIBITS, std::move(f), bmiAt, dib);
    return true;
}

bool CRecorder::DibToDevice(CDC& dc, int x, int y, DWORD w, DWORD h, int xSrc, int ySrc, UINT startScan, UINT lines,
                            const void* bits, const BITMAPINFO* info, UINT usage) {
    if (!info || lines == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    const BITMAPINFOHEADER& hd = info->bmiHeader;
    const int64_t full = hd.biHeight < 0 ? -int64_t(hd.biHeight) : hd.biHeight;
    const bool bottomUp = hd.biHeight > 0;
    // In a bottom-up DIB startScan uses up rows: with 100 rows and startScan 40, a call for 80
    // lines holds 60, and a start at 100 holds none and fails.
    const int64_t held =
        bottomUp ? std::min<int64_t>(lines, full - int64_t(startScan)) : std::min<int64_t>(lines, full);
    if (held < 1) return false;
    // Only the rows given go in, as a DIB of their own: its first scan line is
    // the call's first, so source rows count from it.
    SRecordedDib dib;
    if (!CallerDib(dc, info, bits, usage, held, int32_t(bottomUp ? held : -held), &dib)) return false;
    // Moves the source row into the cut-out DIB: row 50 with startScan 40 becomes row 10. The
    // result is negative when the source begins below the rows given.
    const int64_t ySrcHeld = bottomUp ? int64_t(ySrc) - int64_t(startScan) : ySrc;
    if (ySrcHeld < INT32_MIN || ySrcHeld > INT32_MAX) return false;
    if (!m_bEnhanced) {
        for (int64_t v : {int64_t(x), int64_t(y), int64_t(w), int64_t(h), int64_t(xSrc), ySrcHeld, held}) {
            if (!Fits16(v)) return false;
        }
        WmfDibRecord(META_SETDIBTODEV,
                     {uint16_t(DIB_RGB_COLORS), uint16_t(held), 0, uint16_t(ySrcHeld), uint16_t(xSrc), uint16_t(h),
                      uint16_t(w), uint16_t(y), uint16_t(x)},
                     dib);
        return true;
    }
    // The destination point maps; the size is in device pixels.
    double dx, dy;
    dc.ToDevice().Apply(x, y, &dx, &dy);
    // Width and height are added after mapping, so the transform moves the image but does not
    // scale it.
    Grow(dx, dy), Grow(dx + double(w), dy + double(h));
    std::vector<uint8_t> f;
    for (double v : {dx, dy, dx + double(w), dy + double(h)}) AppendLE32(f, uint32_t(RecordPixel(v)));
    for (int64_t v : {int64_t(x), int64_t(y), int64_t(xSrc), ySrcHeld, int64_t(w), int64_t(h)}) {
        AppendLE32(f, uint32_t(v));
    }
    const size_t bmiAt = f.size();
    for (int i = 0; i < 4; ++i) AppendLE32(f, 0);
    AppendLE32(f, DIB_RGB_COLORS);
    AppendLE32(f, 0);
    AppendLE32(f, uint32_t(held));
    EmfDibRecord(EMR_SETDIBITSTODEVICE, std::move(f), bmiAt, dib);
    return true;
}

// Stores the brush's pattern as a bottom-up DIB. `index` goes into the enhanced record; the
// Windows metafile record has no field for it, as readers give a new object the lowest free slot.
bool CRecorder::CreatePattern(const CBrush& brush, uint32_t index) {
    const int w = brush.m_nPatternWidth, h = brush.m_nPatternHeight;
    if (w < 1 || h < 1) return false;
    SRecordedDib dib;
    const uint16_t bits = brush.m_bMonoPattern ? 1 : 24;
    const uint64_t rowBytes = AlignedRowBytes(w, bits);
    std::vector<RGBQUAD> table;
    if (brush.m_bMonoPattern) table = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (!MakeHead(w, h, bits, BI_RGB, nullptr, table, rowBytes * uint64_t(h), &dib)) return false;
    dib.aBits.assign(size_t(rowBytes) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = dib.aBits.data() + size_t(rowBytes) * size_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            if (brush.m_bMonoPattern) {
                if (brush.m_aMonoBits[at]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                const COLORREF c = brush.m_aPattern[at];
                row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
            }
        }
    }
    if (!m_bEnhanced) {
        // The style tells readers a monochrome pattern from a colour one.
        WmfDibRecord(META_DIBCREATEPATTERNBRUSH,
                     {uint16_t(brush.m_bMonoPattern ? BS_PATTERN : BS_DIBPATTERN), uint16_t(DIB_RGB_COLORS)}, dib);
        return true;
    }
    std::vector<uint8_t> f;
    AppendLE32(f, index);
    AppendLE32(f, DIB_RGB_COLORS);
    const size_t bmiAt = f.size();
    for (int i = 0; i < 4; ++i) AppendLE32(f, 0);
    // A monochrome brush paints in the context's text and background colours.
    EmfDibRecord(brush.m_bMonoPattern ? EMR_CREATEMONOBRUSH : EMR_CREATEDIBPATTERNBRUSHPT, std::move(f), bmiAt, dib);
    return true;
}

bool CRecorder::CreatePalette(const CPalette& palette, uint32_t index) {
    const size_t count = palette.m_aEntries.size();
    // The entry count is a 16-bit field in both formats.
    if (count > 0xFFFF) return false;
    if (!m_bEnhanced) {
        std::vector<uint16_t> w = {0x0300, uint16_t(count)};
        for (const PALETTEENTRY& e : palette.m_aEntries) {
            // Packed low byte first, so that the bytes run red, green, blue, flags: red 0x11 and
            // green 0x22 make 0x2211.
            w.push_back(uint16_t(e.peRed | e.peGreen << 8));
            w.push_back(uint16_t(e.peBlue | e.peFlags << 8));
        }
        WmfRecord(META_CREATEPALETTE, w);
        return true;
    }
    std::vector<uint8_t> f;
    AppendLE32(f, index);
    AppendLE16(f, 0x0300);
    AppendLE16(f, uint16_t(count));
    for (const PALETTEENTRY& e : palette.m_aEntries) f.insert(f.end(), {e.peRed, e.peGreen, e.peBlue, e.peFlags});
    EmfRecord(EMR_CREATEPALETTE, f);
    return true;
}

// Realising a stock palette is recorded but does not replace m_aPalette, so the entries of an
// earlier palette stay. The entries are copied, so changing or deleting the palette later does not
// affect them.
void CRecorder::RealizePalette(CDC& dc) {
    if (m_bEnhanced) {
        Emf(EMR_REALIZEPALETTE, {});
        // The picture's palette: what it last realised.
        const CPalette& palette = *SelectedPalette(dc);
        if (!palette.IsStock()) m_aPalette = palette.m_aEntries;
    } else {
        Wmf(META_REALIZEPALETTE, {});
    }
}

}  // namespace gdi
