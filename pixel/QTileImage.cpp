/*
 * Stores an image as a grid of square tiles seen through a view rectangle. ShareFrom sets a second
 * view on the same grid, so writes show in both images; CopyFrom makes a new grid on the same
 * tiles, and a tile is duplicated when one side first writes to it. Pixels are reached by locking
 * a tile, using the buffer described and unlocking it through the same image. Views and tile
 * indexes are grid coordinates, while points and rectangles given to the conversion methods are
 * relative to the view. CopyRect combines all of this.
 */
#include "pixel/QTileImage.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/limits/CheckedSize.h"
#include "platform/render/HiResolutionTimer.h"
#include "platform/windows/DebugOutput.h"

namespace {

constexpr int64_t kSide = CQTileImage::kTileSide;

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// One row of tiles of a view, locked for the copy of CopyRect.
struct SBand {
    CQTileImage* pView = nullptr;
    bool bWrite = false;
    RECT rcTiles{};  // the view's tiles
    int32_t nRow = 0;
    // Half-open: nBottom is the first row below the band, and the one at which CopyRect moves on
    // to the next tile row.
    int64_t nTop = 0, nBottom = 0;  // the band's rows, in view coordinates
    std::vector<int32_t> aWidths;   // pixels of each column inside the view
    std::vector<SPixelBuffer> aPixels;

    size_t Columns() const { return size_t(rcTiles.right - rcTiles.left); }

    // Locks every column of tile row `row`; the first failing code goes to `error`.
    void Lock(int32_t row, QuorErrorCode* error) {
        nRow = row;
        if (row >= rcTiles.bottom) {  // past the view: nothing left to lock
            nTop = nBottom = INT64_MAX;
            return;
        }
        for (size_t i = 0; i < Columns(); ++i) {
            const POINT tile{rcTiles.left + int32_t(i), row};
            const QuorErrorCode code =
                bWrite ? pView->LockTileForWrite(&tile, &aPixels[i]) : pView->LockTile(&tile, &aPixels[i]);
            // A failure does not end the loop. The other columns are still locked and copied, and
            // the failed one keeps a null pTopRow, while its width is still needed by BuildRuns to
            // keep later columns in place.
            if (code != eErrNone && *error == eErrNone) *error = code;
            RECT rc{};
            pView->GetTileRect(&tile, &rc);
            aWidths[i] = rc.right - rc.left;
            if (i == 0) {
                nTop = rc.top;
                nBottom = rc.bottom;
            }
        }
    }
    void Unlock() {
        for (size_t i = 0; i < Columns(); ++i) {
            // LockAndDescribe raises the lock count only when it hands out an address, so a column
            // without one must not be unlocked: that would take away another holder's lock.
            if (!aPixels[i].pTopRow) continue;
            const POINT tile{rcTiles.left + int32_t(i), nRow};
            pView->UnlockTile(&tile);
            aPixels[i].pTopRow = nullptr;
        }
    }
};

// One stretch of a row that lies in a single destination and a single source tile.
struct SRun {
    size_t nDestColumn;
    size_t nSourceColumn;
    int64_t nDestOffset;  // bytes from the column's first pixel
    int64_t nSourceOffset;
    int64_t nBytes;
};

// Walks both lists of column widths together and cuts a run wherever either side reaches a tile
// edge. Destination widths 60 and 40 against a single source width of 100 give two runs, of 60 and
// 40 pixels, the second starting 60 pixels into the source column.
void BuildRuns(const SBand& dest, const SBand& source, int64_t bytesPerPixel, std::vector<SRun>* runs) {
    runs->clear();
    size_t i = 0, j = 0;
    int64_t destUsed = 0, sourceUsed = 0;
    while (i < dest.Columns() && j < source.Columns()) {
        const int64_t destLeft = dest.aWidths[i] - destUsed;
        const int64_t sourceLeft = source.aWidths[j] - sourceUsed;
        const int64_t n = std::min(destLeft, sourceLeft);
        if (n > 0) runs->push_back(SRun{i, j, destUsed * bytesPerPixel, sourceUsed * bytesPerPixel, n * bytesPerPixel});
        destUsed += n;
        sourceUsed += n;
        // Each pass finishes at least one column, also one of width 0. So the loop ends, and there
        // are never more runs than columns on both sides together, the number CopyRect reserves.
        if (destUsed >= dest.aWidths[i]) {
            ++i;
            destUsed = 0;
        }
        if (sourceUsed >= source.aWidths[j]) {
            ++j;
            sourceUsed = 0;
        }
    }
}

// A grid of rows x columns empty cells; false when memory runs out.
bool NewGrid(TSharedArray<CQTileImage::CTileRow>* grid, int32_t rows, int32_t columns) {
    if (!grid->Attach(new (std::nothrow) CQTileImage::CTileRow[size_t(rows)])) return false;
    for (int32_t r = 0; r < rows; ++r)
        if (!(*grid)[size_t(r)].Attach(new (std::nothrow) CQTileImage::CTileRef[size_t(columns)])) return false;
    return true;
}

// Puts a new tile with `block` (or none) into the cell; one share count moves with it.
bool ReplaceTile(CQTileImage::CTileRef* cell, const QmmHandle& block) {
    CQTileImage::CTileRef fresh;
    // The new tile is made before the cell is touched, so running out of memory leaves the cell
    // and its counts as they were.
    if (!fresh.Attach(new (std::nothrow) CQTileImage::CTileData)) return false;
    fresh->m_pBlock = block;
    if (cell->Get()) --(*cell)->m_nShareCount;
    ++fresh->m_nShareCount;
    *cell = fresh;  // in the shared grid: every image sharing it sees the new tile
    return true;
}

BYTE* RowAddress(const SBand& band, size_t column, int64_t y) {
    const SPixelBuffer& p = band.aPixels[column];
    if (!p.pTopRow) return nullptr;
    // y counts from the top of the view and the band begins at nTop. The stride is negative,
    // because tiles are stored bottom-up, so the product must stay signed.
    return p.pTopRow + static_cast<ptrdiff_t>((y - band.nTop) * p.nStride);
}

}  // namespace

CQTileImage::CTileData::~CTileData() {
    // The lock refers to the block's memory, so it is given up while the block is still held.
    m_oLock.Unlock();
    m_pBlock.Release();
}

CQTileImage::CQTileImage() noexcept
    : m_ePixelFormat(ePixelNone),
      m_eMemMethod(eQmmMethodZeroed),
      m_rcView{0, 0, 0, 0},
      m_nGridColumns(0),
      m_nGridRows(0) {}

CQTileImage::~CQTileImage() {
    Free();
    // Free returns at once when there is no grid, so a palette held without one is released here.
    m_aPalette.Release();
    m_aGrid.Release();
}

QuorErrorCode CQTileImage::ReservedOperation(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return eErrOperationUnsupported;
}

// Rows follow each other without padding. If the side were 100, a 24-bit tile would have rows of
// 300 bytes and a block of 30000.
int64_t CQTileImage::GetTileBlockBytes() const { return kSide * (kSide * GetBitsPerPixel() / 8); }

int32_t CQTileImage::GetPaletteEntryCount() const {
    const CPixelFormat format(m_ePixelFormat);
    // Taken from the channel width, not the pixel width: ePixelIndexedAlpha8 has 16 bits per pixel
    // but 256 palette entries.
    return format.IsIndexed() ? int32_t(1) << format.GetBitsPerChannel() : 0;
}

// Returns the cell even when it holds no tile, which SetTileBlock needs in order to fill it.
// FindCell is the stricter form, for callers that go on to use the tile.
CQTileImage::CTileRef* CQTileImage::CellSlot(const POINT& tile) const {
    if (!m_aGrid.Get() || tile.x < 0 || tile.y < 0 || tile.x >= m_nGridColumns || tile.y >= m_nGridRows) return nullptr;
    const CTileRow& row = m_aGrid[size_t(tile.y)];
    return row.Get() ? &row[size_t(tile.x)] : nullptr;
}

CQTileImage::CTileRef* CQTileImage::FindCell(const POINT& tile) const {
    CTileRef* cell = CellSlot(tile);
    return cell && cell->Get() ? cell : nullptr;
}

// Works from the current view and grid, so Free calls it before clearing them and ShareFrom after
// setting them. An empty view covers no tile and changes nothing.
void CQTileImage::CountTilesUnderView(int32_t delta) {
    const RECT view{0, 0, GetWidth(), GetHeight()};
    RECT tiles;
    if (!RectToTileRect(&view, &tiles)) return;
    for (int32_t r = tiles.top; r < tiles.bottom; ++r)
        for (int32_t c = tiles.left; c < tiles.right; ++c)
            if (CTileRef* cell = FindCell(POINT{c, r})) (*cell)->m_nShareCount += delta;
}

QuorErrorCode CQTileImage::Create(const SIZE* size, EPixelFormat format, EQMM_MemMethod method) {
    const int bits = GetFormatBitsPerPixel(format);
    if (!size || bits < 1 || !IsImageSizeAllowed(size->cx, size->cy, uint32_t(bits))) return eErrInvalidParameter;
    // Rounded up, so that a partly used tile at the right edge gets its column: with a side of
    // 100, a width of 250 gives 3. The sum is 64-bit to keep it from overflowing.
    const int32_t columns = int32_t((int64_t(size->cx) + kSide - 1) / kSide);
    const int32_t rows = int32_t((int64_t(size->cy) + kSide - 1) / kSide);

    // One tile without pixels stands in every cell, so a new image takes no pixel memory. Its
    // share count equals the number of cells, which makes LockTileForWrite give a cell a tile of
    // its own when it is first written.
    CTileRef common;
    if (!common.Attach(new (std::nothrow) CTileData)) return eErrOutOfMemory;
    TSharedArray<CTileRow> grid;
    if (!NewGrid(&grid, rows, columns)) return eErrOutOfMemory;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            grid[size_t(r)][size_t(c)] = common;
            ++common->m_nShareCount;
        }
    // The old grid reference is replaced as it is: Create is not a Free.
    m_aGrid = grid;
    m_nGridColumns = columns;
    m_nGridRows = rows;
    m_ePixelFormat = format;
    m_eMemMethod = method;
    m_rcView = RECT{0, 0, size->cx, size->cy};
    return eErrNone;
}

void CQTileImage::Free() {
    if (!m_aGrid.Get()) return;
    // Has to come first: once the view and the grid are cleared, the tiles this image counted can
    // no longer be found.
    CountTilesUnderView(-1);
    m_ePixelFormat = ePixelNone;
    m_eMemMethod = eQmmMethodZeroed;
    m_rcView = RECT{0, 0, 0, 0};
    m_aGrid.Release();
    m_aPalette.Release();
    m_nGridColumns = 0;
    m_nGridRows = 0;
}

// The rectangle is in the source's grid coordinates, not relative to the source's view, and may
// reach beyond that view as long as it stays inside the grid. No pixels are copied. A refused
// source or rectangle leaves this image empty.
QuorErrorCode CQTileImage::ShareFrom(const RECT* rect, const IQTileImage* source) {
    if (source == this) {
        // Freeing first would drop the very grid to be shared: hold it in a view.
        CQTileImage self;
        const QuorErrorCode code = self.ShareFrom(&m_rcView, this);
        if (code != eErrNone) return code;
        return ShareFrom(rect, &self);
    }
    const RECT wanted = rect ? *rect : RECT{};  // the rectangle may be a field that Free clears
    if (m_aGrid.Get()) Free();
    const auto* from = dynamic_cast<const CQTileImage*>(source);
    if (!from || !from->m_aGrid.Get() || !rect) return eErrInvalidParameter;
    // A view never reaches past the grid: every lock under it finds its tile.
    const int64_t extentX = int64_t(from->m_nGridColumns) * kSide;
    const int64_t extentY = int64_t(from->m_nGridRows) * kSide;
    if (wanted.left < 0 || wanted.top < 0 || wanted.right < wanted.left || wanted.bottom < wanted.top ||
        wanted.right > extentX || wanted.bottom > extentY)
        return eErrInvalidParameter;
    m_eMemMethod = from->m_eMemMethod;
    m_ePixelFormat = from->m_ePixelFormat;
    m_aGrid = from->m_aGrid;
    m_aPalette = from->m_aPalette;
    m_nGridColumns = from->m_nGridColumns;
    m_nGridRows = from->m_nGridRows;
    m_rcView = wanted;
    CountTilesUnderView(+1);
    return eErrNone;
}

// Only cells are copied, not pixels: the new grid refers to the source's tiles, and
// LockTileForWrite separates them later. Unlike with ShareFrom, a later write to either image does
// not show in the other.
QuorErrorCode CQTileImage::CopyFrom(const IQTileImage* source) {
    if (source == this) {
        CQTileImage self;
        const QuorErrorCode code = self.ShareFrom(&m_rcView, this);
        if (code != eErrNone) return eErrNone;  // nothing to copy: this image stays empty
        return CopyFrom(&self);
    }
    if (m_aGrid.Get()) Free();
    const auto* from = dynamic_cast<const CQTileImage*>(source);
    if (!from) return eErrInvalidParameter;
    // An empty source is not an error: the call succeeds and leaves this image empty.
    if (!from->m_aGrid.Get() || IsEmpty(from->m_rcView)) return eErrNone;

    const RECT& src = from->m_rcView;
    // The new grid starts at the tile under the view's corner, so the view keeps only its offset
    // inside that tile. With a side of 100, a source view from 250 to 280 becomes 50 to 80,
    // firstColumn is 2 and one column is enough.
    const int32_t left = src.left % kSide;
    const int32_t top = src.top % kSide;
    const RECT view{left, top, left + from->GetWidth(), top + from->GetHeight()};
    // The source tiles under its view, whichever tile the view starts in.
    const int32_t firstColumn = src.left / kSide;
    const int32_t firstRow = src.top / kSide;
    const int32_t columns = int32_t((int64_t(view.right) - 1) / kSide + 1);
    const int32_t rows = int32_t((int64_t(view.bottom) - 1) / kSide + 1);
    if (int64_t(firstColumn) + columns > from->m_nGridColumns || int64_t(firstRow) + rows > from->m_nGridRows)
        return eErrInvalidParameter;

    TSharedArray<CTileRow> grid;
    if (!NewGrid(&grid, rows, columns)) return eErrOutOfMemory;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            if (const CTileRef* cell = from->FindCell(POINT{firstColumn + c, firstRow + r})) {
                grid[size_t(r)][size_t(c)] = *cell;
                // The count goes up along with the reference, since a write looks at both before
                // it changes a tile in place.
                ++(*cell)->m_nShareCount;
            }
    m_eMemMethod = from->m_eMemMethod;
    m_ePixelFormat = from->m_ePixelFormat;
    m_aPalette = from->m_aPalette;
    m_aGrid = grid;
    m_nGridColumns = columns;
    m_nGridRows = rows;
    m_rcView = view;
    return eErrNone;
}

// Takes a point relative to the view and gives a tile index in the grid. With a side of 100 and a
// view starting at 250, x = 60 is grid column 310 and so tile 3. On failure the tile is (-1, -1),
// which LockTile accepts as nothing to lock.
bool CQTileImage::PointToTile(const POINT* point, POINT* tile) const {
    if (tile) *tile = POINT{-1, -1};
    if (!point || !tile) return false;
    if (point->x < 0 || point->y < 0 || point->x >= GetWidth() || point->y >= GetHeight()) return false;
    *tile = POINT{int32_t((int64_t(point->x) + m_rcView.left) / kSide),
                  int32_t((int64_t(point->y) + m_rcView.top) / kSide)};
    return true;
}

// The result is half-open, like the input. Nothing is clipped: if the first or the last pixel lies
// outside the view, the call fails and leaves -1 in all four fields.
bool CQTileImage::RectToTileRect(const RECT* rect, RECT* tiles) const {
    if (tiles) *tiles = RECT{-1, -1, -1, -1};
    if (!rect || !tiles) return false;
    const POINT first{rect->left, rect->top};
    // The last corner in 64 bits: right - 1 of INT32_MIN must not wrap into the view.
    const int64_t lastX = int64_t(rect->right) - 1, lastY = int64_t(rect->bottom) - 1;
    if (lastX < 0 || lastY < 0) return false;
    const POINT last{int32_t(lastX), int32_t(lastY)};
    POINT a, b;
    if (!PointToTile(&first, &a) || !PointToTile(&last, &b)) return false;
    *tiles = RECT{a.x, a.y, b.x + 1, b.y + 1};
    return true;
}

// Clips the tile to the view in grid coordinates, then shifts it to the view's origin. With a side
// of 100 and a view from 250 to 380, tile 2 covers 0 to 50 and tile 3 covers 50 to 130. A tile
// outside the view gives false and a zero rectangle.
bool CQTileImage::GetTileRect(const POINT* tile, RECT* rect) const {
    if (rect) *rect = RECT{0, 0, 0, 0};
    if (!tile || !rect) return false;
    const int64_t left = std::max<int64_t>(int64_t(tile->x) * kSide, m_rcView.left);
    const int64_t top = std::max<int64_t>(int64_t(tile->y) * kSide, m_rcView.top);
    const int64_t right = std::min<int64_t>(int64_t(tile->x) * kSide + kSide, m_rcView.right);
    const int64_t bottom = std::min<int64_t>(int64_t(tile->y) * kSide + kSide, m_rcView.bottom);
    if (right <= left || bottom <= top) return false;
    *rect = RECT{int32_t(left - m_rcView.left), int32_t(top - m_rcView.top), int32_t(right - m_rcView.left),
                 int32_t(bottom - m_rcView.top)};
    return true;
}

// Shared start of both locks. xo and yo are where the visible part begins inside the tile: with a
// side of 100 and a view starting at 250, tile 2 has xo 50 and tile 3 has xo 0. A cell without a
// tile is reported as eErrAlreadyOpen.
QuorErrorCode CQTileImage::PrepareLock(const POINT* tile, CTileRef** cell, RECT* tileRect, int* xo, int* yo) const {
    *cell = FindCell(*tile);
    if (!*cell) return eErrAlreadyOpen;
    if (!GetTileRect(tile, tileRect)) return eErrInvalidParameter;
    *xo = int((m_rcView.left + int64_t(tileRect->left)) % kSide);
    *yo = int((m_rcView.top + int64_t(tileRect->top)) % kSide);
    // The first pixel inside the view must start on a byte.
    if ((int64_t(*xo) * GetBitsPerPixel()) % 8 != 0) return eErrInvalidParameter;
    return eErrNone;
}

QuorErrorCode CQTileImage::LockAndDescribe(CTileData* data, const RECT& tileRect, int xo, int yo,
                                           SPixelBuffer* pixels) {
    const int64_t blockBytes = GetTileBlockBytes();
    // All users of a tile share one lock on its block: the first takes it, later ones only raise
    // the count, and UnlockTile drops it with the last.
    if (!data->m_oLock.Address() && data->m_pBlock)
        data->m_oLock.Lock(data->m_pBlock.Get(), 0, unsigned(blockBytes), QMM_HERE);
    pixels->ePixelFormat = m_ePixelFormat;
    pixels->nWidth = tileRect.right - tileRect.left;
    pixels->nHeight = tileRect.bottom - tileRect.top;
    auto* base = static_cast<BYTE*>(data->m_oLock.Address());
    // The size and format are already filled in and the code is still eErrNone, so callers must
    // test pTopRow before they touch pixels.
    if (!base) return eErrNone;  // a tile without pixels
    ++data->m_nLockCount;
    const int64_t rowBytes = kSide * GetBitsPerPixel() / 8;
    // Blocks are stored bottom row first, so the top visible row lies near the end and the stride
    // is negative. With a side of 100, 24 bits, xo 50 and yo 0, the offset is 99 * 300 + 150 =
    // 29850.
    pixels->pTopRow = base + (kSide - 1 - yo) * rowBytes + int64_t(xo) * GetBitsPerPixel() / 8;
    pixels->nStride = -int32_t(rowBytes);
    // A count with no palette behind it would send a reader through a null pointer.
    pixels->pPalette = m_aPalette.Get();
    pixels->nPaletteEntries = pixels->pPalette ? GetPaletteEntryCount() : 0;
    return eErrNone;
}

QuorErrorCode CQTileImage::LockTile(const POINT* tile, SPixelBuffer* pixels) {
    if (!pixels) return eErrInvalidParameter;
    *pixels = SPixelBuffer{};
    if (!tile) return eErrInvalidParameter;
    // A negative index succeeds with an empty record, whereas LockTileForWrite returns an error
    // for it.
    if (tile->x < 0 || tile->y < 0) return eErrNone;
    CTileRef* cell;
    RECT tileRect;
    int xo, yo;
    const QuorErrorCode code = PrepareLock(tile, &cell, &tileRect, &xo, &yo);
    if (code != eErrNone) return code;
    return LockAndDescribe(cell->Get(), tileRect, xo, yo, pixels);
}

QuorErrorCode CQTileImage::LockTileForWrite(const POINT* tile, SPixelBuffer* pixels) {
    if (!pixels) return eErrInvalidParameter;
    *pixels = SPixelBuffer{};
    if (!tile) return eErrInvalidParameter;
    CTileRef* cell;
    RECT tileRect;
    int xo, yo;
    const QuorErrorCode code = PrepareLock(tile, &cell, &tileRect, &xo, &yo);
    if (code != eErrNone) return code;

    CTileData* data = cell->Get();
    // A tile that a cell of another grid still refers to is shared whatever
    // its count says: a write through a view moves only one count to the copy.
    const bool sole = data->m_nShareCount <= 1 && cell->UseCount() <= 1;
    // Three cases need a new block: a shared tile with pixels is copied, a shared tile without
    // pixels gets a fresh tile, and an unshared tile without pixels gets a block in place. An
    // unshared tile that has pixels is written directly.
    const bool copy = !sole && data->m_pBlock;
    if (!sole || !data->m_pBlock) {
        const int64_t blockBytes = GetTileBlockBytes();
        QmmHandle block = _QMM_AllocEX(size_t(blockBytes), !copy, m_eMemMethod, QMM_HERE);
        // On any failure the tile stays as it was and the record stays empty.
        if (!block) return eErrOutOfMemory;
        if (copy) {
            CLockAccessorEx from(data->m_pBlock.Get(), 0, unsigned(blockBytes), QMM_HERE);
            CLockAccessorEx to(block.Get(), 0, unsigned(blockBytes), QMM_HERE);
            if (!from.Address() || !to.Address()) return eErrOutOfMemory;
            std::memcpy(to.Address(), from.Address(), size_t(blockBytes));
        }
        if (sole) {
            data->m_pBlock = block;
        } else {
            if (!ReplaceTile(cell, block)) return eErrOutOfMemory;
            // The cell now holds the new tile; the old pointer would describe the pixels the other
            // users still see.
            data = cell->Get();
        }
    }
    return LockAndDescribe(data, tileRect, xo, yo, pixels);
}

// Finds the tile through the cell, so between lock and unlock the cell must keep its tile and the
// view must still cover it. A tile that is not locked is left alone.
void CQTileImage::UnlockTile(const POINT* tile) {
    if (!tile) return;
    RECT tileRect;
    if (!GetTileRect(tile, &tileRect)) return;
    CTileRef* cell = FindCell(*tile);
    if (!cell || !(*cell)->m_oLock.Address()) return;
    CTileData* data = cell->Get();
    if (--data->m_nLockCount < 1) {
        data->m_nLockCount = 0;
        data->m_oLock.Unlock();
    }
}

// Hands over a ready-made block instead of copying pixels. It must be laid out as LockAndDescribe
// reads it, bottom row first and unpadded. `size` has to match the tile exactly, while the block
// itself may be larger.
QuorErrorCode CQTileImage::SetTileBlock(const POINT* tile, uint32_t size, EPixelFormat format,
                                        const CComQIPtr<IBinAccessor>& block) {
    if (!tile) return eErrInvalidParameter;
    CTileRef* cell = CellSlot(*tile);
    if (!cell) return eErrAlreadyOpen;
    // Occupied: the cell's tile already has pixels.
    if (cell->Get() && (*cell)->m_pBlock) return eErrAlreadyOpen;
    if (format != m_ePixelFormat || !block) return eErrInvalidParameter;
    // The block is read as one whole tile of this format.
    const int64_t tileBytes = GetTileBlockBytes();
    if (tileBytes < 1 || int64_t(size) != tileBytes || int64_t(_QMM_GlobalSize(block.Get())) < tileBytes)
        return eErrInvalidParameter;
    return ReplaceTile(cell, block) ? eErrNone : eErrOutOfMemory;
}

// The cell gets a new tile without pixels instead of becoming empty, because LockTileForWrite
// fails on an empty cell. Other grids that refer to the old tile keep its pixels.
QuorErrorCode CQTileImage::ResetTile(const POINT* tile) {
    if (!tile) return eErrInvalidParameter;
    CTileRef* cell = CellSlot(*tile);
    if (!cell) return eErrAlreadyOpen;
    if (!cell->Get()) return eErrNone;
    // The old block goes with the old tile's last reference.
    return ReplaceTile(cell, QmmHandle()) ? eErrNone : eErrOutOfMemory;
}

// Both points are in grid coordinates, as the clipping against the view rectangles shows. The copy
// goes row by row, with one row of tiles locked on each side. A tile that fails to lock does not
// stop the rest, and the first such code is returned at the end.
QuorErrorCode CQTileImage::CopyRect(const IQTileImage* source, const POINT* destination, const POINT* from,
                                    const SIZE* size) {
    CHiResolutionTimer timer;
    timer.Start();
    if (!m_aGrid.Get()) return eErrAlreadyOpen;
    const auto* src = dynamic_cast<const CQTileImage*>(source);
    if (!src || !src->m_aGrid.Get() || src->m_ePixelFormat != m_ePixelFormat) return eErrInvalidParameter;
    if (!destination || !from || !size) return eErrInvalidParameter;
    // Runs are whole bytes: formats below 8 bits would copy nothing.
    const int64_t bytesPerPixel = GetBitsPerPixel() / 8;
    if (bytesPerPixel < 1) return eErrInvalidParameter;

    int64_t dx = destination->x, dy = destination->y, sx = from->x, sy = from->y;
    int64_t width = size->cx, height = size->cy;
    if (width == 0 && height == 0) {
        width = std::min(int64_t(src->GetWidth()) - sx, int64_t(GetWidth()) - dx);
        height = std::min(int64_t(src->GetHeight()) - sy, int64_t(GetHeight()) - dy);
    }
    if (width <= 0 || height <= 0) return eErrInvalidParameter;
    // Both rectangles are clipped to their images, which lie inside their grids.
    const RECT& dv = m_rcView;
    const RECT& sv = src->m_rcView;
    // Both points move by the larger of the two shortfalls, so each source pixel still meets its
    // own destination pixel. With dx 4, a destination view from 10, and sx and the source view at
    // 0, skipX is 6: dx becomes 10, sx 6, and the width shrinks by 6.
    const int64_t skipX = std::max<int64_t>({0, dv.left - dx, sv.left - sx});
    const int64_t skipY = std::max<int64_t>({0, dv.top - dy, sv.top - sy});
    dx += skipX, sx += skipX, width -= skipX;
    dy += skipY, sy += skipY, height -= skipY;
    width = std::min({width, dv.right - dx, sv.right - sx});
    height = std::min({height, dv.bottom - dy, sv.bottom - sy});
    if (width <= 0 || height <= 0) return eErrInvalidParameter;

    // A source on this very grid is read from a copy of it, taken before the
    // first write: the writes then go to tiles of their own, and a source tile
    // locked for reading is never replaced under its reader.
    CQTileImage snapshot;
    const CQTileImage* reading = src;
    if (src->m_aGrid.Get() == m_aGrid.Get()) {
        const QuorErrorCode code = snapshot.CopyFrom(src);
        if (code != eErrNone) return code;
        // CopyFrom dropped the whole tiles before the source view, so the coordinates drop them
        // too. With a side of 100, a view from 250 and sx 270, the copy's view starts at 50 and sx
        // becomes 70.
        sx -= int64_t(sv.left / kSide) * kSide;
        sy -= int64_t(sv.top / kSide) * kSide;
        reading = &snapshot;
    }

    // Views cut to exactly the two rectangles make row y and column 0 mean the same on both sides,
    // however differently the rectangles lie on their tiles.
    CQTileImage destView, sourceView;
    const RECT destRect{int32_t(dx), int32_t(dy), int32_t(dx + width), int32_t(dy + height)};
    const RECT sourceRect{int32_t(sx), int32_t(sy), int32_t(sx + width), int32_t(sy + height)};
    QuorErrorCode error = destView.ShareFrom(&destRect, this);
    if (error == eErrNone) error = sourceView.ShareFrom(&sourceRect, reading);
    if (error != eErrNone) return error;

    const RECT whole{0, 0, int32_t(width), int32_t(height)};
    SBand dest, sourceBand;
    dest.pView = &destView;
    dest.bWrite = true;
    sourceBand.pView = &sourceView;
    destView.RectToTileRect(&whole, &dest.rcTiles);
    sourceView.RectToTileRect(&whole, &sourceBand.rcTiles);
    std::vector<SRun> runs;
    try {
        for (SBand* band : {&dest, &sourceBand}) {
            band->aWidths.assign(band->Columns(), 0);
            band->aPixels.assign(band->Columns(), SPixelBuffer{});
        }
        // Enough for the longest list BuildRuns can make, so its push_back does not allocate
        // later, outside this try and with tiles locked.
        runs.reserve(dest.Columns() + sourceBand.Columns());
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }

    dest.Lock(dest.rcTiles.top, &error);
    sourceBand.Lock(sourceBand.rcTiles.top, &error);
    BuildRuns(dest, sourceBand, bytesPerPixel, &runs);
    for (int64_t y = 0; y < height; ++y) {
        bool changed = false;
        // The two sides reach their tile edges at different rows, so each band moves on by itself.
        // The old band is unlocked before Lock overwrites its row number and buffers, which Unlock
        // needs.
        if (y >= dest.nBottom) {
            dest.Unlock();
            dest.Lock(dest.nRow + 1, &error);
            changed = true;
        }
        if (y >= sourceBand.nBottom) {
            sourceBand.Unlock();
            sourceBand.Lock(sourceBand.nRow + 1, &error);
            changed = true;
        }
        if (changed) BuildRuns(dest, sourceBand, bytesPerPixel, &runs);
        for (const SRun& run : runs) {
            BYTE* to = RowAddress(dest, run.nDestColumn, y);
            const BYTE* at = RowAddress(sourceBand, run.nSourceColumn, y);
            // Where the source tile has no pixels, or either side could not be locked, the run is
            // skipped and the destination keeps what it had.
            if (to && at) std::memmove(to + run.nDestOffset, at + run.nSourceOffset, size_t(run.nBytes));
        }
    }
    // The last bands are still locked when the loop ends, and they have to be released through the
    // local views while those exist.
    dest.Unlock();
    sourceBand.Unlock();

    const double seconds = timer.GetElapsedSeconds();
    // Counts the clipped rectangle, including runs that were skipped.
    const int64_t pixels = width * height;
    const double megabytes = double(pixels) * double(bytesPerPixel) / 1048576.0;
    char line[160];
    std::snprintf(line, sizeof line, "CQTileImage::CopyRect %9" PRId64 " pixels %9.6f s %10.2f MB/s\n", pixels, seconds,
                  seconds > 0.0 ? megabytes / seconds : 0.0);
    OutputDebugStringA(line);
    // A tile that could not be locked lost its part of the copy: say so.
    return error;
}
