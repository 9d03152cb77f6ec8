/*
 * Fills a destination iterator from a source one, row by row through CDibRow. MirrorDib and
 * RotateDib180 share ReverseRows, RotateDib90 and RotateDib270 share RotateQuarter, and RotateDib
 * only maps an angle to one of the three turns. The copying functions keep one order: check the
 * arguments, take a CSourceView, recreate the destination's storage, then copy rows while ticking
 * progress. The view has to come before the destination is released, and pixels are read only
 * through the iterator it hands out. Once its row loop runs, ResizeDib frees the destination on an
 * error or cancel; the other loops return and leave it allocated.
 */
#include "pixel/DibTransform.h"

#include <algorithm>
#include <cstring>

#include "pixel/BlitCopy.h"
#include "pixel/PixelRows.h"
#include "platform/limits/CheckedSize.h"

namespace {

using pixel_rows::CDibRow;
using pixel_rows::CSourceView;
using pixel_rows::ReadPacked;
using pixel_rows::WritePacked;


// 16-bit pixels are not in the list, so the mirror and the turns refuse them before the
// destination is touched. What passes is either a packed field or 1, 3 or 4 whole bytes, which is
// why the loops below may divide the depth by 8.
bool IsTurnDepth(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

// The palette a new image of the source's format takes: only with entries,
// so that no more are read than the source has.
const RGBQUAD* PaletteOf(const CDibIterator& source) {
    return source.GetPaletteEntryCount() > 0 ? source.GetPalette() : nullptr;
}
// Must test the same condition as PaletteOf, so that a null palette is always passed together with
// -1.
int PaletteCountOf(const CDibIterator& source) {
    return source.GetPaletteEntryCount() > 0 ? source.GetPaletteEntryCount() : -1;
}

// Writes row `from` reversed into `to`: pixels of `bytes` bytes keep their byte order.
void ReverseRow(BYTE* to, const BYTE* from, int width, int bytes) {
    // With width 3 and 3 bytes a pixel, x = 0 moves from offset 0 to 6 and x = 2 from 6 to 0. The
    // two rows must not overlap: reversing in place would overwrite pixels not yet read. Offsets
    // are 64-bit so that a wide row cannot overflow an int.
    for (int x = 0; x < width; ++x) std::memcpy(to + int64_t(width - 1 - x) * bytes, from + int64_t(x) * bytes, size_t(bytes));
}

// Mirrors every row, and with `flip` also the row order. Packed pixels are
// reversed through views that hand them out as one byte each.
CErrorAutoThrow ReverseRows(CStatusControl& progress, const CDibIterator& source, CDibIterator& destination,
                            bool flip) {
    const int bits = source.GetBitsPerPixel();
    const CDibIterator* from = &source;
    const CDibIterator* to = &destination;
    // The access format is changed on these copies, so the caller's iterators keep theirs. They
    // must live as long as the loop, because from and to point at them for packed depths.
    CDibIterator fromBytes, toBytes;
    if (bits < 8) {
        fromBytes = source;
        toBytes = destination;
        CErrorAutoThrow result = fromBytes.SetAccessPixelFormat(ePixelIndexed8, eAccessRead);
        if (!result) result = toBytes.SetAccessPixelFormat(ePixelIndexed8, eAccessWrite);
        if (result) return result;
        from = &fromBytes;
        to = &toBytes;
    }
    const int bytes = bits < 8 ? 1 : bits / 8;
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    progress.SetStepCount(1);
    progress.SetTotal(height);
    for (int y = 0; y < height; ++y) {
        if (progress.SetProgress(y)) return eErrUserAbort;
        const CDibRow in(*from, y);
        if (in.Result()) return in.Result();
        // With height 4 and flip, row 0 goes to row 3. Together with the reversed pixels that is
        // half a turn: in a 3 x 4 image pixel (0, 0) lands at (2, 3).
        const CDibRow out(*to, flip ? height - 1 - y : y);
        if (out.Result()) return out.Result();
        ReverseRow(out.m_pRow, in.m_pRow, width, bytes);
    }
    return eErrNone;
}

// Each source row becomes one destination column. A single source row therefore touches every
// destination row, which is why the target is addressed through its row layout instead of opening
// a CDibRow for each pixel.
CErrorAutoThrow RotateQuarter(CStatusControl* status, const CDibIterator* sourceArg, CDibIterator* destination,
                              bool clockwise) {
    CStatusControl progress(status);
    if (!CDibIterator::IsValid(sourceArg) || !destination) return eErrInvalidParameter;
    const int bits = sourceArg->GetBitsPerPixel();
    if (!IsTurnDepth(bits)) return eErrAlreadyOpen;
    const CSourceView view(sourceArg, destination);
    const CDibIterator& source = *view.Get();
    const int width = source.GetWidth();
    const int height = source.GetHeight();

    destination->FreeStorage();
    // Height and width change places: a 3 x 2 source gives a 2 x 3 destination. Palette and access
    // format are carried over, so indices can be copied unchanged.
    CErrorAutoThrow result = destination->Create(height, width, source.GetAccessPixelFormat(), nullptr,
                                                 PaletteOf(source), PaletteCountOf(source));
    if (result) return result;
    SRowLayout layout;
    result = destination->GetRowLayout(layout);
    if (result) return result;

    // One byte a pixel of the current 1-bit row.
    QmmHandle scratch;
    void* scratchAddress = nullptr;
    // Only 1-bit rows are unpacked ahead of the turn; 4-bit pixels are read straight from the
    // source row in the inner loop.
    if (bits == 1) {
        scratch = _QMM_GlobalAlloc(GHND, size_t(width), QMM_HERE);
        if (!scratch) return eErrOutOfMemory;
    }
    CLockAccessor scratchLock(scratch, scratchAddress, 0, 0, QMM_HERE);
    // At other depths the handle is empty and nothing uses the buffer, so a null address is an
    // error for 1 bit only.
    if (bits == 1 && !scratchAddress) return eErrOutOfMemory;
    BYTE* unpacked = static_cast<BYTE*>(scratchAddress);

    progress.SetStepCount(1);
    progress.SetTotal(height);
    const int bytes = bits / 8;
    for (int y = 0; y < height; ++y) {
        if (progress.SetProgress(y)) return eErrUserAbort;
        const CDibRow in(source, y);
        if (in.Result()) return in.Result();
        // For a 3 x 2 source, clockwise sends row 0 to column 1 and its pixel x = 0 to row 0.
        // Counter-clockwise sends row 0 to column 0 and the same pixel to row 2.
        const int64_t column = clockwise ? int64_t(height) - 1 - y : y;
        if (bits == 1) {
            for (int x = 0; x < width; ++x) unpacked[x] = static_cast<BYTE>(ReadPacked(in.m_pRow, in.m_nFirstBit, x, 1));
        }
        for (int x = 0; x < width; ++x) {
            const int64_t row = clockwise ? x : int64_t(width) - 1 - x;
            BYTE* line = layout.pFirstRow + row * layout.nStride;
            if (bits == 1) {
                // Destination rows are written from bit 0, while source rows are read from
                // m_nFirstBit, as their first pixel may lie inside a byte.
                WritePacked(line, 0, column, 1, unpacked[x]);
            } else if (bits == 4) {
                WritePacked(line, 0, column, 4, ReadPacked(in.m_pRow, in.m_nFirstBit, x, 4));
            } else {
                // The byte offset of the column, scaled by the layout's pixel step.
                BYTE* pixel = line + (column * bytes * layout.nPixelStep) / 32768;
                std::memcpy(pixel, in.m_pRow + int64_t(x) * bytes, size_t(bytes));
            }
        }
    }
    return eErrNone;
}

}  // namespace

// Nearest-neighbour sampling with integer factors. The column steps are worked out once into a
// table and replayed for each row, and a source row that is hit again is copied from the
// destination row above instead of being sampled anew.
CErrorAutoThrow ResizeDib(CStatusControl* status, const CDibIterator* sourceArg, CDibIterator* destination, int width,
                          int height) {
    CStatusControl progress(status);
    // The upper limit also keeps the 32-bit products below in range: 32766 * 10000 is 327660000.
    if (width < 0 || width > kMaxShortSide || height < 0 || height > kMaxShortSide) return eErrInvalidParameter;
    if (!CDibIterator::IsValid(sourceArg) || !destination) return eErrInvalidParameter;
    const EPixelFormat format = sourceArg->GetAccessPixelFormat();
    int bits;
    // The depth follows from the access format, not the stored one, because the destination is
    // created in the access format. Formats not listed are refused before the destination is
    // touched.
    switch (format) {
        case ePixelIndexed1: bits = 1; break;
        case ePixelIndexed4: bits = 4; break;
        case ePixelIndexed8:
        case ePixelGrey8: bits = 8; break;
        case ePixelGreyAlpha8: bits = 16; break;
        case ePixelRGB24: bits = 24; break;
        case ePixelRGBA32:
        case ePixelRGBA32Premultiplied: bits = 32; break;
        default: return eErrInvalidParameter;
    }
    const int sourceWidth = sourceArg->GetWidth();
    const int sourceHeight = sourceArg->GetHeight();
    // Destination size over source size in units of 1/10000, truncated: 10 pixels to 3 gives 3000,
    // 4 to 8 gives 20000.
    const int xs = static_cast<int>(double(width) / sourceWidth * 10000.0);
    const int ys = static_cast<int>(double(height) / sourceHeight * 10000.0);
    // A target under 1/10000 of the source (or empty) has no factor to divide by.
    if (xs < 1 || ys < 1) return eErrInvalidParameter;

    const CSourceView view(sourceArg, destination);
    const CDibIterator& source = *view.Get();
    destination->FreeStorage();
    CErrorAutoThrow result = destination->Create(width, height, format, nullptr, nullptr, -1);
    if (result) return result;
    // Create was given no palette, so the source's colours are set here, and only where the
    // destination has indices to look up.
    if (destination->IsIndexed() && source.GetPaletteEntryCount() > 0)
        destination->SetPalette(source.GetPalette(), source.GetPaletteEntryCount());

    // How far the source position moves before each destination column.
    QmmHandle table = _QMM_GlobalAlloc(GHND, size_t(width) * 2, QMM_HERE);
    void* tableAddress = nullptr;
    CLockAccessor tableLock(table, tableAddress, 0, 0, QMM_HERE);
    // One test covers both a failed allocation and a failed lock, since the address stays null in
    // either case.
    if (!tableAddress) {
        destination->FreeStorage();
        return eErrOutOfMemory;
    }
    uint16_t* steps = static_cast<uint16_t*>(tableAddress);
    // Steps count bytes for pixels of 8 bits and more, but whole pixels for packed ones, where the
    // loop below uses the sum as a pixel index.
    const uint32_t bytes = bits > 8 ? uint32_t(bits) / 8 : 1;
    uint32_t previous = 0;
    for (int i = 0; i < width; ++i) {
        // Clamped: beyond 10000 source pixels the truncated factor overshoots the last one.
        const uint32_t sx = std::min(uint32_t(i) * 10000u / uint32_t(xs), uint32_t(sourceWidth - 1));
        // Ten source pixels to 3 give xs = 3000 and sx = 0, 3, 6, so at 24 bits the steps are 0,
        // 9, 9. A step fits 16 bits: with xs at least 1 it spans at most 10000 pixels, or 40000
        // bytes at 32 bits.
        steps[i] = static_cast<uint16_t>((sx - previous) * bytes);
        previous = sx;
    }

    const int rowBytes = destination->GetRowByteCount();
    progress.SetTotal(height);
    int64_t previousRow = -1;
    for (int r = 0; r < height; ++r) {
        // A cancel only sets the result, so that it leaves through the same clean-up as a failed
        // row.
        if (progress.SetProgress(r)) result = eErrUserAbort;
        // From 2 rows to 4, ys is 20000 and sy runs 0, 0, 1, 1, so rows 1 and 3 repeat the row
        // above. previousRow starts at -1, which no sy equals, so row 0 never looks for a row
        // above it.
        const int64_t sy = std::min<int64_t>(uint32_t(r) * 10000u / uint32_t(ys), sourceHeight - 1);
        if (!result) {
            const CDibRow out(*destination, r);
            result = out.Result();
            if (!result && sy == previousRow) {
                // The same source row again: repeat the previous destination row.
                const CDibRow above(*destination, r - 1);
                result = above.Result();
                if (!result) std::memcpy(out.m_pRow, above.m_pRow, size_t(rowBytes));
            } else if (!result) {
                const CDibRow in(source, static_cast<int>(sy));
                result = in.Result();
                if (!result) {
                    // Running sum of the steps. It restarts for each row, as the first step is
                    // measured from source pixel 0.
                    int64_t p = 0;
                    if (bits < 8) {
                        for (int i = 0; i < width; ++i) {
                            p += steps[i];
                            WritePacked(out.m_pRow, out.m_nFirstBit, i, bits,
                                        ReadPacked(in.m_pRow, in.m_nFirstBit, p, bits));
                        }
                    } else {
                        for (int i = 0; i < width; ++i) {
                            p += steps[i];
                            std::memcpy(out.m_pRow + int64_t(i) * bytes, in.m_pRow + p, bytes);
                        }
                    }
                }
            }
        }
        if (result) {
            destination->FreeStorage();
            return result;
        }
        previousRow = sy;
    }
    return eErrNone;
}

// Pixels keep their order within a row, so whole rows are copied and no depth has to be refused.
CErrorAutoThrow FlipDib(CStatusControl* status, const CDibIterator* sourceArg, CDibIterator* destination) {
    CStatusControl progress(status);
    if (!CDibIterator::IsValid(sourceArg) || !destination) return eErrInvalidParameter;
    const CSourceView view(sourceArg, destination);
    const CDibIterator& source = *view.Get();
    destination->CreateCompatible(source, eAccessReadWrite, nullptr);
    // The validity of the new image is the test for whether it could be created.
    if (!destination->IsValid()) return eErrOutOfMemory;
    const int bits = source.GetBitsPerPixel();
    const int64_t rowBits = int64_t(bits) * source.GetWidth();
    const int height = source.GetHeight();
    progress.SetStepCount(1);
    progress.SetTotal(height);
    for (int y = 0; y < height; ++y) {
        if (progress.SetProgress(y)) return eErrUserAbort;
        const CDibRow in(source, y);
        if (in.Result()) return in.Result();
        const CDibRow out(*destination, height - 1 - y);
        if (out.Result()) return out.Result();
        // Packed rows may start inside a byte on either side, and may end inside one: 5 pixels of
        // 4 bits are 20 bits. The copy is therefore counted in bits, from each row's own first
        // bit.
        if (bits < 8) {
            CopyBitSpan(out.m_pRow, out.m_nFirstBit, in.m_pRow, in.m_nFirstBit, rowBits);
        } else {
            std::memcpy(out.m_pRow, in.m_pRow, size_t(rowBits / 8));
        }
    }
    return eErrNone;
}

CErrorAutoThrow MirrorDib(CStatusControl* status, const CDibIterator* sourceArg, CDibIterator* destination) {
    CStatusControl progress(status);
    if (!CDibIterator::IsValid(sourceArg) || !destination) return eErrInvalidParameter;
    // Depths without a mirror are refused rather than answered with a blank image.
    if (!IsTurnDepth(sourceArg->GetBitsPerPixel())) return eErrAlreadyOpen;
    const CSourceView view(sourceArg, destination);
    const CDibIterator& source = *view.Get();
    destination->CreateCompatible(source, eAccessReadWrite, nullptr);
    if (!destination->IsValid()) return eErrOutOfMemory;
    return ReverseRows(progress, source, *destination, false);
}

CErrorAutoThrow RotateDib180(CStatusControl* status, const CDibIterator* sourceArg, CDibIterator* destination) {
    CStatusControl progress(status);
    if (!CDibIterator::IsValid(sourceArg) || !destination) return eErrInvalidParameter;
    if (!IsTurnDepth(sourceArg->GetBitsPerPixel())) return eErrAlreadyOpen;
    const CSourceView view(sourceArg, destination);
    const CDibIterator& source = *view.Get();
    destination->CreateCompatible(source, eAccessReadWrite, nullptr);
    if (!destination->IsValid()) return eErrOutOfMemory;
    return ReverseRows(progress, source, *destination, true);
}

CErrorAutoThrow RotateDib90(CStatusControl* status, const CDibIterator* source, CDibIterator* destination) {
    return RotateQuarter(status, source, destination, true);
}

CErrorAutoThrow RotateDib270(CStatusControl* status, const CDibIterator* source, CDibIterator* destination) {
    return RotateQuarter(status, source, destination, false);
}

CErrorAutoThrow RotateDib(CStatusControl* status, const CDibIterator* source, CDibIterator* destination,
                          double angle, bool clockwise) {
    if (!CDibIterator::IsValid(source)) return eErrInvalidParameter;
    // Written as a negated range so that a NaN angle, which fails every comparison, is refused as
    // well.
    if (!(angle >= 0.01 && angle <= 359.99)) return eErrInvalidParameter;
    // Turns the angle into its clockwise equal: 90 counter-clockwise becomes 270, and 180 stays
    // 180.
    if (!clockwise) angle = 360.0 - angle;
    // Compared exactly, without tolerance: 89.99 is within the range above but is still refused.
    // The destination is checked by the function called.
    if (angle == 90.0) return RotateDib90(status, source, destination);
    if (angle == 180.0) return RotateDib180(status, source, destination);
    if (angle == 270.0) return RotateDib270(status, source, destination);
    return eErrInvalidParameter;
}
