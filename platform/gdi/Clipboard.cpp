/*
 * Keeps one clipboard for the whole process: a map from format to handle, an open flag, and a
 * bitmap made from a held DIB when first asked for. Each call holds the board's mutex for its
 * whole length; handing out, storing and emptying also need the clipboard open, while asking
 * whether a format is there does not. Handles put in belong to the board, which frees them when
 * they are replaced or emptied. The made bitmap lasts no longer than the DIB it came from.
 */
#include "platform/gdi/Clipboard.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/gdi/Gdi.h"
#include "platform/memory/GlobalMemory.h"

namespace {

struct SClipboard {
    std::mutex mutex;
    bool open = false;
    bool failOpen = false;
    bool offerBitmap = true;
    std::map<UINT, HANDLE> data;
    HBITMAP madeBitmap = nullptr;  // made from the DIB on the first request
};

SClipboard& Board() {
    static SClipboard board;
    return board;
}

// The format decides how a handle is freed: bitmaps and palettes are GDI objects, the rest are
// global blocks.
void Release(UINT format, HANDLE handle) {
    if (!handle) return;
    if (format == CF_BITMAP || format == CF_PALETTE) {
        DeleteObject(static_cast<HGDIOBJ>(handle));
        return;
    }
    if (format == CF_METAFILEPICT) {
        if (const auto* picture = static_cast<const METAFILEPICT*>(GlobalLock(handle))) {
            // The metafile goes before the block its handle is read from; a block too short for
            // the struct is freed without reading it.
            if (GlobalSize(handle) >= sizeof(METAFILEPICT) && picture->hMF) DeleteMetaFile(picture->hMF);
            GlobalUnlock(handle);
        }
    }
    GlobalFree(handle);
}

void DropMadeBitmap(SClipboard& board) {
    if (board.madeBitmap) DeleteObject(board.madeBitmap);
    board.madeBitmap = nullptr;
}

// The caller holds the mutex; it is not recursive, so this must not lock it again.
void EmptyLocked(SClipboard& board) {
    for (auto& [format, handle] : board.data) Release(format, handle);
    board.data.clear();
    DropMadeBitmap(board);
}

// Where the pixels of an uncompressed DIB begin, when the DIB fits its
// block; 0 when no bitmap can be made of it.
uint64_t ConvertibleBitsOffset(HGLOBAL dib) {
    const size_t size = GlobalSize(dib);
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(dib));
    if (!bytes) return 0;
    uint64_t result = 0;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
    // INT32_MIN is refused because BitmapFromDib negates a negative height, and that value has no
    // positive counterpart.
    if (size >= sizeof(BITMAPINFOHEADER) && header->biSize >= 40 && header->biSize <= 124 &&
        header->biSize <= size && header->biPlanes == 1 && header->biWidth > 0 && header->biHeight != 0 &&
        header->biHeight != INT32_MIN &&
        (header->biCompression == BI_RGB || header->biCompression == BI_BITFIELDS)) {
        const uint32_t bits = header->biBitCount;
        const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        // Up to 8 bits a count of 0 means the full table; a deeper DIB has a table only when it
        // gives a count.
        const uint64_t colours = bits <= 8 ? (header->biClrUsed ? header->biClrUsed : 1ull << bits) : header->biClrUsed;
        const uint64_t masks = header->biCompression == BI_BITFIELDS && header->biSize == 40 ? 12 : 0;
        // An 8-bit DIB with a 40-byte header and a count of 0 has its pixels at 40 + 0 + 4 * 256 =
        // 1064. The sum is 64-bit, so a huge biClrUsed cannot wrap it.
        const uint64_t offset = header->biSize + masks + 4 * colours;
        const uint64_t image = DibImageBytes(*header);
        if (known && (bits > 8 || colours <= (1ull << bits)) && image != 0 && offset + image <= size) result = offset;
    }
    GlobalUnlock(dib);
    return result;
}

// The pixels of a DIB that ConvertibleBitsOffset passes, as a screen bitmap.
HBITMAP BitmapFromDib(HGLOBAL dib) {
    const uint64_t offset = ConvertibleBitsOffset(dib);
    if (offset == 0) return nullptr;
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(dib));
    if (!bytes) return nullptr;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(bytes);
    const int width = header->biWidth;
    // A negative height marks rows stored from the top down; the bitmap needs the plain size.
    const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    if (bitmap && memory) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        SetDIBitsToDevice(memory, 0, 0, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), bytes + offset,
                          reinterpret_cast<const BITMAPINFO*>(bytes), DIB_RGB_COLORS);
        // A bitmap selected into one DC cannot be selected into another, so it is taken out before
        // the handle is passed on.
        SelectObject(memory, old);
    }
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    GlobalUnlock(dib);
    return bitmap;
}

}  // namespace

BOOL OpenClipboard(HWND) {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (board.open || board.failOpen) return FALSE;
    board.open = true;
    return TRUE;
}

BOOL CloseClipboard() {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (!board.open) return FALSE;
    board.open = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (!board.open) return FALSE;
    EmptyLocked(board);
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (board.data.count(format)) return TRUE;
    if (format != CF_BITMAP || !board.offerBitmap) return FALSE;
    auto dib = board.data.find(CF_DIB);
    // Checks the DIB's header and size without making the bitmap.
    return dib != board.data.end() && ConvertibleBitsOffset(dib->second) != 0 ? TRUE : FALSE;
}

HANDLE GetClipboardData(UINT format) {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (!board.open) return nullptr;
    auto it = board.data.find(format);
    // A bitmap put there by a caller wins over one made from the DIB.
    if (it != board.data.end()) return it->second;
    if (format != CF_BITMAP || !board.offerBitmap) return nullptr;
    auto dib = board.data.find(CF_DIB);
    if (dib == board.data.end()) return nullptr;
    // Later requests get the same handle; a failed attempt leaves null and is tried again.
    if (!board.madeBitmap) board.madeBitmap = BitmapFromDib(dib->second);
    return board.madeBitmap;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    if (!board.open || !data) return nullptr;
    if (format != CF_BITMAP && format != CF_METAFILEPICT && format != CF_DIB && format != CF_PALETTE) return nullptr;
    auto it = board.data.find(format);
    if (it != board.data.end()) {
        // Setting the handle already held must not free it, or the board would keep a dead one.
        if (it->second == data) return data;
        Release(format, it->second);
    }
    // The bitmap made from the previous DIB no longer matches.
    if (format == CF_DIB) DropMadeBitmap(board);
    board.data[format] = data;
    return data;
}

namespace clipboard_test {
void FailOpen(bool fail) {
    std::lock_guard<std::mutex> lock(Board().mutex);
    Board().failOpen = fail;
}
void OfferBitmapForDib(bool offer) {
    std::lock_guard<std::mutex> lock(Board().mutex);
    Board().offerBitmap = offer;
}
bool IsOpen() {
    std::lock_guard<std::mutex> lock(Board().mutex);
    return Board().open;
}
// Unlike EmptyClipboard, this empties a closed clipboard too.
void Reset() {
    SClipboard& board = Board();
    std::lock_guard<std::mutex> lock(board.mutex);
    EmptyLocked(board);
    board.open = false;
    board.failOpen = false;
    board.offerBitmap = true;
}
}  // namespace clipboard_test
