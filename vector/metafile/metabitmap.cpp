/*
 * Moves bitmaps between device contexts, packed DIBs and the import context's queue.
 * CaptureDcRectToDib copies a rectangle of a DC into a bitmap and has BitmapToPackedDib turn it
 * into one block of header, colour table and rows. AddBitmapPlacement checks a record's DIB
 * against the record's size, copies it into a node, adds such a capture as the mask and appends
 * the node to the queue. FreeQueuedBitmaps empties that queue through FreeBitmapNode, which undoes
 * the allocations made for a node.
 */
#include "vector/metafile/metabitmap.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/limits/CheckedSize.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/LockedBlock.h"

namespace {

constexpr uint32_t kInfoHeaderBytes = sizeof(BITMAPINFOHEADER);

// Header with colour table, and rows, of a DIB, in 64 bits.
struct SDibBytes {
    uint64_t header;
    uint64_t image;
};

SDibBytes MeasureDib(const BITMAPINFOHEADER& h) {
    // A biClrUsed of 0 stands for the full table: 256 entries, or 1024 bytes, at 8 bits.
    const uint64_t palette = h.biBitCount <= 8 ? uint64_t(h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) * 4 : 0;
    // Rows are padded to four bytes: 10 pixels at 24 bits are 240 bits, which take 32 bytes.
    const uint64_t row = (uint64_t(uint32_t(h.biWidth)) * h.biBitCount + 31) / 32 * 4;
    // Widened before the sign is turned, since the lowest 32-bit value has no positive counterpart
    // in 32 bits. A negative height marks a top-down DIB.
    const int64_t height = h.biHeight;
    return {uint64_t(h.biSize) + palette, uint64_t(height < 0 ? -height : height) * row};
}

LONG ClampToLong(int64_t v) { return LONG(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

void FillWithStock(HDC dc, const RECT& rect, int brush) {
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(brush)));
}

// Bits a DIB of a device bitmap gets.
uint16_t DibDepth(uint32_t bits) {
    // Rounds up to a depth used for the DIB: 2 becomes 4, 5 becomes 8, and 16 and 32 both become
    // 24; 1, 4 and 8 stay.
    if (bits == 2 || bits == 3) return 4;
    if (bits >= 5 && bits <= 7) return 8;
    if (bits > 8) return 24;
    return uint16_t(bits);
}

// The palette a capture's colour table comes from; `created` when it is ours.
HPALETTE CapturePalette(HDC dc, bool* created, bool* noMemory) {
    *created = false;
    *noMemory = false;
    HDC probe = CreateCompatibleDC(dc);
    const int entries = GetDeviceCaps(probe, SIZEPALETTE);
    HPALETTE palette = nullptr;
    if (entries == 256 || entries == 16 || entries == 2) {
        // Two words of header and four bytes for each entry: 1028 bytes for 256 entries.
        HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, 4 + 4 * size_t(entries));
        auto* logical = block ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
        if (!logical) {
            if (block) GlobalFree(block);
            DeleteDC(probe);
            *noMemory = true;
            return nullptr;
        }
        logical->palVersion = 0x300;
        logical->palNumEntries = WORD(entries);
        GetSystemPaletteEntries(probe, 0, UINT(entries), logical->palPalEntry);
        palette = CreatePalette(logical);
        GlobalUnlock(block);
        GlobalFree(block);
        *created = palette != nullptr;
    }
    // Reached for other palette sizes and when CreatePalette fails. A stock object is not ours to
    // delete, which is why created stays false.
    if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    DeleteDC(probe);
    return palette;
}

}  // namespace

CErrorAutoThrow BitmapToPackedDib(HBITMAP bitmap, HDC dc, CQmmBinPtr out) {
    out.Set(nullptr);
    if (!bitmap) return eErrInvalidParameter;
    BITMAP bm{};
    if (!GetObjectA(bitmap, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return eErrInvalidParameter;

    bool created = false, noMemory = false;
    HPALETTE palette = CapturePalette(dc, &created, &noMemory);
    if (noMemory) return eErrOutOfMemory;
    // Each return from here on has to call this first, or a palette made by CapturePalette leaks.
    auto dropPalette = [&] {
        if (created) DeleteObject(palette);
    };

    BITMAPINFOHEADER header{};
    const uint16_t bits = DibDepth(uint32_t(bm.bmPlanes) * bm.bmBitsPixel);
    // Computed in 64 bits: 100 x 50 at 24 bits gives 75 units of four bytes a row, 15000 bytes in
    // all.
    const uint64_t image = (uint64_t(bits) * uint32_t(bm.bmWidth) + 31) / 32 * uint32_t(bm.bmHeight) * 4;
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const uint64_t total = kInfoHeaderBytes + 4 * uint64_t(colours) + image;
    // The image size must also fit the 32-bit biSizeImage.
    if (image > UINT32_MAX || total > kMaxMemoryBlockBytes) {
        dropPalette();
        return eErrOutOfMemory;
    }
    header.biSize = kInfoHeaderBytes;
    header.biWidth = bm.bmWidth;
    header.biHeight = bm.bmHeight;
    header.biPlanes = 1;
    header.biBitCount = bits;
    header.biCompression = BI_RGB;
    header.biSizeImage = uint32_t(image);
    header.biClrUsed = header.biClrImportant = colours;

    CLockedBlock locked(_QMM_GlobalAlloc(GHND, size_t(total), QMM_HERE).Get());
    uint8_t* data = locked.Data();
    if (!data) {
        dropPalette();
        return eErrOutOfMemory;
    }
    std::memcpy(data, &header, sizeof(header));
    HDC reader = CreateCompatibleDC(dc);
    // The palette has to be selected and realized before GetDIBits.
    HPALETTE previous = SelectPalette(reader, palette, FALSE);
    RealizePalette(reader);
    // The rows start behind the colour table, at 40 + 1024 = 1064 for 8 bits; GetDIBits writes the
    // table itself behind the header.
    const int rows = GetDIBits(reader, bitmap, 0, UINT(bm.bmHeight), data + kInfoHeaderBytes + 4 * colours,
                               reinterpret_cast<BITMAPINFO*>(data), DIB_RGB_COLORS);
    // Our palette must be out of the DC before dropPalette deletes it.
    SelectPalette(reader, previous, FALSE);
    DeleteDC(reader);
    dropPalette();
    if (rows == 0) return eErrDibQueryFailed;
    std::memcpy(data, &header, sizeof(header));  // the reader may have changed it
    QmmHandle block = locked.Detach();
    out.Set(block);
    return {};
}

CErrorAutoThrow CaptureDcRectToDib(HDC dc, const RECT* rect, CQmmBinPtr out) {
    out.Set(nullptr);
    HBITMAP bitmap = nullptr;
    CErrorAutoThrow copied = CopyDCRectToBitmap(rect, dc, &bitmap);
    if (copied != eErrNone) {
        // A failed copy may still have left a bitmap behind.
        if (bitmap) DeleteObject(bitmap);
        return copied;
    }
    if (!bitmap) return eErrInvalidParameter;
    CErrorAutoThrow result = BitmapToPackedDib(bitmap, dc, out);
    DeleteObject(bitmap);
    return result;
}

// Returns 0 only when memory for the node or its DIB runs out. A record that does not hold a whole
// DIB is passed over with 1, as is a negative width, which MeasureDib would read as a huge
// unsigned one.
int AddBitmapPlacement(SMetaDCState* dc, SMetaImportContext* context, const int32_t /*source*/[2],
                       const int32_t origin[2], const int32_t size[2], const BITMAPINFO* info, uint64_t infoBytes,
                       const void* bits, uint64_t bitsBytes) {
    // The sizes come from the file: the DIB must lie within its record.
    if (!info || infoBytes < kInfoHeaderBytes || info->bmiHeader.biWidth < 0) return 1;
    const SDibBytes dib = MeasureDib(info->bmiHeader);
    if (dib.header > infoBytes || dib.image > bitsBytes || (dib.image && !bits)) return 1;
    const uint64_t total = dib.header + dib.image;

    HDC play = context->hPlayDC;
    const RECT window = {dc->nWindowOrgX, dc->nWindowOrgY, ClampToLong(int64_t(dc->nWindowOrgX) + dc->nWindowExtX),
                         ClampToLong(int64_t(dc->nWindowOrgY) + dc->nWindowExtY)};
    // FillRect stays within the DC's clip region, so only the part open to drawing turns white
    // before the mask is captured.
    FillWithStock(play, window, WHITE_BRUSH);

    int64_t x = origin[0], y = origin[1], w = size[0], h = size[1];
    // A negative extent becomes a proper rectangle: x = 100 with w = -30 covers 70 to 100. The
    // node below keeps the signed values, so the mirroring is not lost.
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    const RECT destination = {ClampToLong(x), ClampToLong(y), ClampToLong(x + w), ClampToLong(y + h)};

    QmmHandle self;
    void* address = AllocateLockedForLife(sizeof(SBitmapNode), self);
    if (!address) return 0;
    auto* node = new (address) SBitmapNode();
    if (total > 0) {
        QmmHandle block;
        uint8_t* data = AllocateLockedForLife(size_t(total), block);
        if (!data) {
            // The node was built by placement new, so its destructor is called by hand before its
            // block is freed.
            node->~SBitmapNode();
            FreeLockedForLife(self.Detach());
            return 0;
        }
        std::memcpy(data, info, size_t(dib.header));
        if (dib.image) std::memcpy(data + dib.header, bits, size_t(dib.image));
        node->pBits = data;  // stays locked while queued
        node->hDib = block.Detach();
        node->nDestWidth = size[0];
        node->nDestHeight = size[1];
        node->nDestX = origin[0];
        node->nDestY = origin[1];
        QmmHandle mask;
        CaptureDcRectToDib(play, &destination, mask);  // without a mask the bitmap still goes
        node->hMask = mask.Detach();
    }
    // The node carries the handle of its own block, which FreeBitmapNode needs to release it.
    node->hSelf = self.Detach();
    AppendBitmapNode(context, node);
    FillWithStock(play, destination, BLACK_BRUSH);
    return 1;
}

void FreeBitmapNode(SBitmapNode* node) {
    if (!node) return;
    FreeLockedForLife(node->hDib);
    // Unlike the DIB, the mask was not locked for life, so it goes back through the plain free.
    if (node->hMask) _QMM_GlobalFree(node->hMask, QMM_HERE);
    // Read out first: after the destructor the node's fields may no longer be used.
    IBinAccessor* self = node->hSelf;
    node->~SBitmapNode();
    FreeLockedForLife(self);
}

void FreeQueuedBitmaps(SMetaImportContext* context) {
    SBitmapNode* node = nullptr;
    for (PopBitmapNode(context, &node); node; PopBitmapNode(context, &node)) FreeBitmapNode(node);
}
