/*
 * Cuts a rectangle out of a tiled image and clears pixels in place, working tile by tile on 64-bit
 * spans. Both jobs find tiles through the base class, lock one, reach its pixels by their offset
 * from the tile's rectangle and unlock it again. Cropping fills a second tiled image and then
 * takes over its content, while erasing writes zeros or scaled values into the image itself. A
 * lock may succeed and still hand out no pixels, so pTopRow is tested before a tile is read,
 * written or unlocked.
 */
#include "pixel/LmdTileImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kSide = CQTileImage::kTileSide;

// Pixel rectangle with 64-bit edges, so that steps of 128 never wrap.
struct SSpan {
    // Right and bottom are exclusive, so the width is right - left.
    int64_t left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
    // Spans that do not meet give edges in reversed order, which Empty reports; test it before
    // using the result.
    SSpan Intersect(const SSpan& o) const {
        return SSpan{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                     std::min(bottom, o.bottom)};
    }
};

SSpan SpanOf(const RECT& r) { return SSpan{r.left, r.top, r.right, r.bottom}; }

// x and y are in the same coordinates as tileRect and must lie inside it. With tileRect.left = 128
// and 4 bytes per pixel, x = 130 lies 8 bytes into its row.
BYTE* PixelAt(const SPixelBuffer& p, const RECT& tileRect, int64_t x, int64_t y, int64_t bytesPerPixel) {
    return p.pTopRow + static_cast<ptrdiff_t>((y - tileRect.top) * p.nStride + (x - tileRect.left) * bytesPerPixel);
}

// The masked erase of one pixel; only the pixel sizes of the native channels change.
void ErasePixel(BYTE* pixel, int64_t bytesPerPixel, uint32_t m) {
    if (m == 0) return;
    const uint32_t keep = 255 - m;
    switch (bytesPerPixel) {
        // Below full strength only byte 3 fades and the other three stay. With m = 128, keep is
        // 127 and a value of 200 becomes 127 * 200 / 255 = 99.
        case 4:
            if (m == 255)
                std::memset(pixel, 0, 4);
            else
                pixel[3] = BYTE(keep * pixel[3] / 255);
            break;
        case 2: {
            // Going through memcpy makes the 16-bit access independent of the pixel's alignment.
            // The product fits 32 bits: at most 254 * 65535, about 16.6 million.
            uint16_t v;
            std::memcpy(&v, pixel, 2);
            v = m == 255 ? 0 : uint16_t(keep * v / 255);
            std::memcpy(pixel, &v, 2);
            break;
        }
        case 1: pixel[0] = m == 255 ? 0 : BYTE(keep * pixel[0] / 255); break;
        default: break;
    }
}

}  // namespace

SIZE CLmdTileImage::GetTileCount() const {
    const RECT view{0, 0, GetWidth(), GetHeight()};
    RECT tiles;
    // The tile rectangle's right and bottom are exclusive, so plain differences are counts: a view
    // 300 pixels wide starting on a tile edge spans columns 0 to 3, giving 3.
    if (!RectToTileRect(&view, &tiles)) return SIZE{0, 0};
    return SIZE{tiles.right - tiles.left, tiles.bottom - tiles.top};
}

// Walks the rectangle in cells of one target tile each, copies every cell from the source tiles it
// overlaps, then replaces this image by the result. The rectangle may reach beyond the image;
// nothing is copied for the part outside.
CErrorAutoThrow CLmdTileImage::Crop(const RECT* rect) {
    if (!rect) return eErrInvalidParameter;
    // Whole bytes per pixel: a format below 8 bits would come out empty.
    const int64_t bytesPerPixel = GetBitsPerPixel() / 8;
    if (bytesPerPixel < 1) return eErrInvalidParameter;
    const SSpan r = SpanOf(*rect);
    const int64_t width = r.right - r.left, height = r.bottom - r.top;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return eErrInvalidParameter;
    CQTileImage target;
    const SIZE size{int32_t(width), int32_t(height)};
    const QuorErrorCode created = target.Create(&size, m_ePixelFormat, m_eMemMethod);
    // Up to here this image is untouched, so a failed creation leaves it as it was.
    if (created != eErrNone) return created;

    const SSpan view{0, 0, GetWidth(), GetHeight()};
    QuorErrorCode error = eErrNone;
    for (int64_t cy = r.top; cy < r.bottom; cy += kSide) {
        for (int64_t cx = r.left; cx < r.right; cx += kSide) {
            // Cells are laid out from the rectangle's corner and only then cut to the image, so
            // cell and target tile stay in step. With r.left = -50 the first cell is -50 to 78,
            // cut to 0 to 78, and lands at columns 50 to 128 of target tile 0.
            const SSpan cell =
                SSpan{cx, cy, std::min(cx + kSide, r.right), std::min(cy + kSide, r.bottom)}.Intersect(view);
            if (cell.Empty()) continue;
            const POINT targetTile{int32_t((cx - r.left) / kSide), int32_t((cy - r.top) / kSide)};
            SPixelBuffer out{};
            RECT outRect{};
            bool targetLocked = false;
            // Up to four pieces, split where this image's tiles meet.
            for (int64_t py = cell.top; py < cell.bottom;) {
                // The piece ends at the next tile edge of this image, or at the cell's end if that
                // comes first. With the view at 0, a cell from 100 to 228 splits into 100 to 128
                // and 128 to 228.
                const int64_t pyEnd = std::min(cell.bottom, ((py + m_rcView.top) / kSide + 1) * kSide - m_rcView.top);
                for (int64_t px = cell.left; px < cell.right;) {
                    const int64_t pxEnd =
                        std::min(cell.right, ((px + m_rcView.left) / kSide + 1) * kSide - m_rcView.left);
                    const POINT at{int32_t(px), int32_t(py)};
                    POINT tile;
                    SPixelBuffer in{};
                    RECT inRect{};
                    // After the first error no further piece is copied, but the loops run on so
                    // that a locked target tile is still unlocked.
                    if (error == eErrNone && PointToTile(&at, &tile)) {
                        const QuorErrorCode code = LockTile(&tile, &in);
                        if (code != eErrNone) error = code;
                        if (code == eErrNone && in.pTopRow) {
                            GetTileRect(&tile, &inRect);
                            // The target tile is locked once, at the first piece that has source
                            // pixels, and stays locked for the cell's other pieces. A cell without
                            // source pixels never locks its target tile.
                            if (!targetLocked) {
                                targetLocked = true;
                                const QuorErrorCode locked = target.LockTileForWrite(&targetTile, &out);
                                if (locked != eErrNone) error = locked;
                                target.GetTileRect(&targetTile, &outRect);
                            }
                            if (out.pTopRow) {
                                const size_t bytes = size_t((pxEnd - px) * bytesPerPixel);
                                for (int64_t y = py; y < pyEnd; ++y)
                                    std::memcpy(PixelAt(out, outRect, px - r.left, y - r.top, bytesPerPixel),
                                                PixelAt(in, inRect, px, y, bytesPerPixel), bytes);
                            }
                            UnlockTile(&tile);
                        }
                    }
                    px = pxEnd;
                }
                py = pyEnd;
            }
            if (out.pTopRow) target.UnlockTile(&targetTile);
        }
    }
    // Nothing in the format says an indexed image loses its colours here.
    target.m_aPalette = m_aPalette;
    const RECT whole{0, 0, size.cx, size.cy};
    // This runs after a copying error too, so the image then holds what was copied up to that
    // point; the copying error takes precedence in the result.
    const QuorErrorCode shared = ShareFrom(&whole, &target);
    return error != eErrNone ? error : shared;
}

CErrorAutoThrow CLmdTileImage::EraseWithMask(const CRowIterator* mask, const RECT* rect) {
    const int64_t bytesPerPixel = GetBitsPerPixel() / 8;
    const SSpan view{0, 0, GetWidth(), GetHeight()};
    // A valid mask decides the area and rect is then ignored; a mask that fails IsValid counts as
    // none.
    const bool masked = CRowIterator::IsValid(mask);
    if (!masked && !rect) {
        const RECT whole{0, 0, GetWidth(), GetHeight()};
        RECT tiles;
        if (RectToTileRect(&whole, &tiles))
            for (int32_t r = tiles.top; r < tiles.bottom; ++r)
                for (int32_t c = tiles.left; c < tiles.right; ++c) {
                    const POINT tile{c, r};
                    // Erasing everything resets whole tiles and needs no lock or pixel access.
                    ResetTile(&tile);
                }
        return eErrNone;
    }
    // A mask row is read one byte per pixel: any other mask would be read past its rows.
    if (masked && mask->GetBitsPerPixel() != 8) return eErrNone;
    const RECT& maskRect = masked ? mask->m_rcImage : *rect;
    // Only pixels inside both the rectangle and the image change.
    const SSpan area = SpanOf(maskRect).Intersect(view);
    if (area.Empty()) return eErrNone;
    const RECT areaRect{int32_t(area.left), int32_t(area.top), int32_t(area.right), int32_t(area.bottom)};
    RECT tiles;
    if (!RectToTileRect(&areaRect, &tiles)) return eErrNone;

    for (int32_t r = tiles.top; r < tiles.bottom; ++r) {
        for (int32_t c = tiles.left; c < tiles.right; ++c) {
            const POINT tile{c, r};
            RECT tileRect;
            if (!GetTileRect(&tile, &tileRect)) continue;
            const SSpan part = SpanOf(tileRect).Intersect(area);
            if (part.Empty()) continue;
            SPixelBuffer pixels{};
            // The lock's result is not looked at: a tile without pixels is passed over and the
            // other tiles are still erased.
            LockTileForWrite(&tile, &pixels);
            if (!pixels.pTopRow) continue;  // not changed; nothing to unlock
            for (int64_t y = part.top; y < part.bottom; ++y) {
                // The row starts at part.left, not at the tile's left edge, so offsets into it are
                // counted from part.left.
                BYTE* row = PixelAt(pixels, tileRect, part.left, y, bytesPerPixel);
                if (!masked) {
                    std::memset(row, 0, size_t((part.right - part.left) * bytesPerPixel));
                    continue;
                }
                // Mask rows and bytes count from the mask's own corner. With maskRect at left 100,
                // top 50, the image pixel (130, 60) is weighed by byte 30 of mask row 10.
                const int maskRow = int(y - maskRect.top);
                BYTE* maskBytes = nullptr;
                if (mask->GetRowConst(&maskBytes, maskRow) != eErrNone) continue;  // a row not handed out is skipped
                if (maskBytes)
                    for (int64_t x = part.left; x < part.right; ++x)
                        ErasePixel(row + (x - part.left) * bytesPerPixel, bytesPerPixel, maskBytes[x - maskRect.left]);
                // Pairs with the successful GetRowConst, even when that handed out no bytes.
                mask->ReleaseRow(maskRow);
            }
            UnlockTile(&tile);
        }
    }
    return eErrNone;
}
