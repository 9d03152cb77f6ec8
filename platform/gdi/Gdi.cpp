/*
 * Keeps palettes, bitmaps and device contexts in memory and answers GDI calls from them. A handle
 * is the address of an entry in one shared state, and it is looked up there before use, so an
 * unknown handle makes the call fail instead of being dereferenced. A context carries the selected
 * palette, and GetDIBits takes its colours from it, so SelectPalette comes before GetDIBits. The
 * previous palette should be selected back before ReleaseDC, and before the selected one is
 * deleted. The gdi_test functions set the screen palette and forced failures, and read the
 * counters kept along the way.
 */
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Far above any real bitmap; keeps every product below 64 bits.
constexpr int64_t kMaxBitmapSide = int64_t(1) << 20;
// An inclusive limit on the pixel data. The side limit alone would still let a 32-bit bitmap reach
// 2^42 bytes.
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 32;

enum class EObjectKind { ePalette, eBitmap };

// One record serves both kinds. eKind tells which fields count, and FindObject checks it, so a
// bitmap handle is not accepted where a palette is needed.
struct SGdiObject {
    explicit SGdiObject(EObjectKind kind) : eKind(kind) {}
    EObjectKind eKind;
    std::vector<PALETTEENTRY> aEntries;  // palettes
    int32_t nWidth = 0, nHeight = 0;     // bitmaps
    // Kept apart because GetObjectA reports them separately; the pixel data uses their product as
    // the bits per pixel.
    uint16_t nPlanes = 0, nBitsPerPlane = 0;
    int32_t nRowBytes = 0;
    std::vector<uint8_t> aBits;  // top-down rows of nRowBytes
};

struct SDeviceContext {
    // Not owned and never null: GetDC starts it at the stock palette, SelectPalette refuses
    // unknown handles, and DeleteObject refuses a palette that is still selected here.
    SGdiObject* pPalette;
};

// The 20 colours every palette display reserves, in their system order.
const PALETTEENTRY kStaticColours[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

struct SGdiState {
    // The key is the address of the object the value owns, so a handle can be looked up without
    // reading through it.
    std::unordered_map<SGdiObject*, std::unique_ptr<SGdiObject>> oObjects;
    std::unordered_map<SDeviceContext*, std::unique_ptr<SDeviceContext>> oContexts;
    // Lives outside oObjects, so it is not counted by LiveObjects and cannot be erased by
    // DeleteObject.
    SGdiObject oStockPalette{EObjectKind::ePalette};
    // Either 0, no palette display, or 256, the length of aSystemPalette.
    int nScreenPaletteSize = 0;
    PALETTEENTRY aSystemPalette[256];
    bool bFailCreatePalette = false;
    bool bFailGetDIBits = false;
    int64_t nMisuses = 0;

    SGdiState() {
        oStockPalette.aEntries.assign(kStaticColours, kStaticColours + 20);
        ResetSystemPalette();
    }
    void ResetSystemPalette() {
        // Static colours at both ends, as a palette display starts.
        std::memset(aSystemPalette, 0, sizeof aSystemPalette);
        std::memcpy(aSystemPalette, kStaticColours, 10 * sizeof(PALETTEENTRY));
        // 246 is 256 - 10: the last ten static colours fill entries 246 to 255, and the entries
        // from 10 to 245 stay black.
        std::memcpy(aSystemPalette + 246, kStaticColours + 10, 10 * sizeof(PALETTEENTRY));
    }
};

// Built on first use. Access afterwards takes no lock, so calls must not overlap between threads.
SGdiState& State() {
    static SGdiState state;
    return state;
}

SGdiObject* FindObject(const void* handle, EObjectKind kind) {
    SGdiState& state = State();
    // The stock palette needs its own test because it has no entry in oObjects.
    if (handle == &state.oStockPalette) return kind == EObjectKind::ePalette ? &state.oStockPalette : nullptr;
    auto it = state.oObjects.find(static_cast<SGdiObject*>(const_cast<void*>(handle)));
    if (it == state.oObjects.end() || it->second->eKind != kind) return nullptr;
    return it->second.get();
}

SDeviceContext* FindContext(HDC dc) {
    auto& contexts = State().oContexts;
    auto it = contexts.find(reinterpret_cast<SDeviceContext*>(dc));
    return it == contexts.end() ? nullptr : it->second.get();
}

struct SColour {
    int r, g, b;
};

// An index past the end gives black, so callers need no range check of their own.
SColour EntryColour(const std::vector<PALETTEENTRY>& entries, uint32_t index) {
    if (index >= entries.size()) return SColour{0, 0, 0};
    const PALETTEENTRY& e = entries[index];
    return SColour{e.peRed, e.peGreen, e.peBlue};
}

// The lowest index of the smallest squared distance.
uint32_t NearestEntry(const std::vector<PALETTEENTRY>& entries, uint32_t count, const SColour& c) {
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    // Stops at the shorter of `count` and the palette. With nothing to search the result is 0.
    for (uint32_t i = 0; i < count && i < entries.size(); ++i) {
        const int64_t dr = c.r - entries[i].peRed, dg = c.g - entries[i].peGreen, db = c.b - entries[i].peBlue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the earlier entry on a tie, and an exact match ends the
        // search.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return best;
}

// Pixels are packed from the high bits down. With 4 bits, x = 3 starts at bit 12, which is byte 1
// with shift 0, the low nibble. The width must be 1, 2, 4 or 8, so that no pixel crosses a byte.
uint32_t ReadPacked(const uint8_t* row, int64_t x, int bits) {
    const int64_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The counterpart of ReadPacked; it leaves the other pixels of the byte as they are. With 1 bit, x
// = 10 falls in byte 1 with shift 5, mask 0x20.
void WritePacked(uint8_t* row, int64_t x, int bits, uint32_t value) {
    const int64_t bit = x * bits;
    const int shift = static_cast<int>(8 - bits - bit % 8);
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

}  // namespace

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    SGdiState& state = State();
    if (state.bFailCreatePalette || !palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
        return nullptr;
    }
    auto object = std::make_unique<SGdiObject>(EObjectKind::ePalette);
    object->aEntries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    // The address is taken before the move empties `object`; it becomes both the key and the
    // handle.
    SGdiObject* raw = object.get();
    state.oObjects.emplace(raw, std::move(object));
    return reinterpret_cast<HPALETTE>(raw);
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
    const SGdiObject* object = FindObject(palette, EObjectKind::ePalette);
    if (!object) return 0;
    const UINT size = static_cast<UINT>(object->aEntries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    // Comparing with size - start avoids overflow in start + count. With 20 entries, start 15 and
    // count 10, 5 are copied.
    const UINT n = count < size - start ? count : size - start;
    std::memcpy(entries, object->aEntries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide || planes < 1 ||
        bitsPerPixel < 1 || planes > 32 || bitsPerPixel > 32) {
        return nullptr;
    }
    // Planes are folded into one packed pixel: 4 planes of 1 bit are stored as 4 bits per pixel.
    // The limits of 32 above keep this product small.
    const UINT total = planes * bitsPerPixel;
    if (total != 1 && total != 2 && total != 4 && total != 8 && total != 16 && total != 24 && total != 32) {
        return nullptr;
    }
    // Rows are rounded up to 16 bits: 3 pixels of 24 bits are 72 bits, (72 + 15) / 16 * 2 = 10
    // bytes.
    const uint64_t rowBytes = (uint64_t(width) * total + 15) / 16 * 2;
    const uint64_t bytes = rowBytes * uint64_t(height);
    if (bytes > kMaxBitmapBytes) return nullptr;
    auto object = std::make_unique<SGdiObject>(EObjectKind::eBitmap);
    object->nWidth = width;
    object->nHeight = height;
    object->nPlanes = static_cast<uint16_t>(planes);
    object->nBitsPerPlane = static_cast<uint16_t>(bitsPerPixel);
    object->nRowBytes = static_cast<int32_t>(rowBytes);
    object->aBits.assign(size_t(bytes), 0);
    // The caller's rows must have this same 16-bit padding and cover the whole bitmap. Without
    // `bits` the pixels stay zero.
    if (bits) std::memcpy(object->aBits.data(), bits, size_t(bytes));
    SGdiObject* raw = object.get();
    State().oObjects.emplace(raw, std::move(object));
    return reinterpret_cast<HBITMAP>(raw);
}

HDC GetDC(HWND) {
    auto context = std::make_unique<SDeviceContext>(SDeviceContext{&State().oStockPalette});
    SDeviceContext* raw = context.get();
    State().oContexts.emplace(raw, std::move(context));
    return reinterpret_cast<HDC>(raw);
}

int ReleaseDC(HWND, HDC dc) {
    SGdiState& state = State();
    SDeviceContext* context = FindContext(dc);
    if (!context) return 0;
    // A context given back with another palette still selected counts as a misuse, but is released
    // all the same.
    if (context->pPalette != &state.oStockPalette) ++state.nMisuses;
    state.oContexts.erase(context);
    return 1;
}

int GetDeviceCaps(HDC dc, int index) {
    if (!FindContext(dc)) return 0;
    return index == SIZEPALETTE ? State().nScreenPaletteSize : 0;
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY* entries) {
    SGdiState& state = State();
    // Without a palette display there are no entries to report, even if SetSystemPalette has
    // filled the array.
    if (!FindContext(dc) || state.nScreenPaletteSize == 0) return 0;
    const UINT size = static_cast<UINT>(state.nScreenPaletteSize);
    if (!entries) return size;
    if (start >= size) return 0;
    const UINT n = count < size - start ? count : size - start;
    std::memcpy(entries, state.aSystemPalette + start, n * sizeof(PALETTEENTRY));
    return n;
}

HGDIOBJ GetStockObject(int object) {
    return object == DEFAULT_PALETTE ? static_cast<HGDIOBJ>(&State().oStockPalette) : nullptr;
}

// The kind of the handle decides what is written: a BITMAP record, or a WORD with the number of
// palette entries. A null `out` asks for the size needed, and a buffer too small gets nothing and
// returns 0.
int GetObjectA(HGDIOBJ handle, int size, void* out) {
    if (const SGdiObject* bitmap = FindObject(handle, EObjectKind::eBitmap)) {
        if (!out) return int(sizeof(BITMAP));
        if (size < int(sizeof(BITMAP))) return 0;
        BITMAP record{};
        record.bmType = 0;
        record.bmWidth = bitmap->nWidth;
        record.bmHeight = bitmap->nHeight;
        // Counts the bits of one plane, so it can be less than nRowBytes. For 17 pixels in 4
        // planes of 1 bit it is 4, while a stored row takes 10 bytes.
        record.bmWidthBytes = static_cast<LONG>((int64_t(bitmap->nWidth) * bitmap->nBitsPerPlane + 15) / 16 * 2);
        record.bmPlanes = bitmap->nPlanes;
        record.bmBitsPixel = bitmap->nBitsPerPlane;
        record.bmBits = nullptr;
        std::memcpy(out, &record, sizeof record);
        return int(sizeof record);
    }
    if (const SGdiObject* palette = FindObject(handle, EObjectKind::ePalette)) {
        if (!out) return int(sizeof(WORD));
        if (size < int(sizeof(WORD))) return 0;
        const WORD count = static_cast<WORD>(palette->aEntries.size());
        std::memcpy(out, &count, sizeof count);
        return int(sizeof count);
    }
    return 0;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
    SDeviceContext* context = FindContext(dc);
    SGdiObject* object = FindObject(palette, EObjectKind::ePalette);
    // Both handles are checked before anything changes, so a failed call keeps the old selection.
    if (!context || !object) return nullptr;
    SGdiObject* previous = context->pPalette;
    context->pPalette = object;
    return reinterpret_cast<HPALETTE>(previous);
}

// Returns the size of the selected palette, 20 for the stock one, and leaves the system palette
// unchanged.
UINT RealizePalette(HDC dc) {
    const SDeviceContext* context = FindContext(dc);
    if (!context) return GDI_ERROR;
    return static_cast<UINT>(context->pPalette->aEntries.size());
}

// Writes the header's image size and the colour table first, then converts the requested scan
// lines pixel by pixel. Returns the number of lines, or 0 on failure.
int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    SGdiState& state = State();
    const SDeviceContext* context = FindContext(dc);
    const SGdiObject* bitmap = FindObject(handle, EObjectKind::eBitmap);
    if (state.bFailGetDIBits || !context || !bitmap || !info || usage != DIB_RGB_COLORS) return 0;
    BITMAPINFOHEADER& header = info->bmiHeader;
    const int depth = header.biBitCount;
    // The size must match the bitmap exactly, as nothing is scaled. A negative height asks for
    // top-down rows.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB ||
        (depth != 1 && depth != 4 && depth != 8 && depth != 24) || header.biWidth != bitmap->nWidth ||
        (header.biHeight != bitmap->nHeight && header.biHeight != -int64_t(bitmap->nHeight))) {
        return 0;
    }
    const int64_t width = bitmap->nWidth, height = bitmap->nHeight;
    // DIB rows are rounded up to 32 bits, unlike the stored ones: 3 pixels of 24 bits take 12
    // bytes here and 10 in the bitmap.
    const int64_t stride = (width * depth + 31) / 32 * 4;
    header.biSizeImage = static_cast<DWORD>(stride * height);

    const std::vector<PALETTEENTRY>& palette = context->pPalette->aEntries;
    const uint32_t tableSize = depth <= 8 ? 1u << depth : 0;
    // The table the caller reserved behind the header.
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + header.biSize);
    // Fills all 2^depth entries, black past the end of the palette, so the caller must have room
    // for 256 at 8 bits. At 24 bits there is no table.
    for (uint32_t i = 0; i < tableSize; ++i) {
        const SColour c = EntryColour(palette, i);
        table[i] = RGBQUAD{BYTE(c.b), BYTE(c.g), BYTE(c.r), 0};
    }
    // Limits the nearest-colour search to real palette entries. The stock palette at depth 8 gives
    // 20, so the black padding after them is not searched.
    const uint32_t tableEntries = tableSize < palette.size() ? tableSize : uint32_t(palette.size());

    if (start >= uint64_t(height)) return 0;
    const int64_t count = std::min<int64_t>(lines, height - start);
    // With no buffer the call ends here, the header and table already filled in.
    if (!bits) return static_cast<int>(count);
    const int sourceBits = bitmap->nPlanes * bitmap->nBitsPerPlane;
    const bool topDown = header.biHeight < 0;
    uint8_t* out = static_cast<uint8_t*>(bits);
    for (int64_t line = 0; line < count; ++line) {
        // Scan line `start + line` from the bottom; bitmap rows are top-down.
        const int64_t fromBottom = start + line;
        const uint8_t* row = bitmap->aBits.data() + (height - 1 - fromBottom) * bitmap->nRowBytes;
        uint8_t* target = out + (topDown ? count - 1 - line : line) * stride;
        // Clears the padding bytes at the end of the row, which the pixel loop does not reach.
        std::memset(target, 0, size_t(stride));
        for (int64_t x = 0; x < width; ++x) {
            bool indexed = sourceBits <= 8;
            uint32_t index = 0;
            SColour c{0, 0, 0};
            if (indexed) {
                index = ReadPacked(row, x, sourceBits);
                c = EntryColour(palette, index);
            } else if (sourceBits == 16) {
                const uint32_t v = row[2 * x] | uint32_t(row[2 * x + 1]) << 8;
                const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
                // The high bits are repeated in the low ones so that the full range is reached:
                // red 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                c = SColour{(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
            } else {
                // 24 and 32 bits per pixel are stored blue, green, red; the fourth byte of a
                // 32-bit pixel is ignored.
                const int64_t at = x * (sourceBits / 8);
                c = SColour{row[at + 2], row[at + 1], row[at]};
            }
            if (depth == 24) {
                target[3 * x] = BYTE(c.b);
                target[3 * x + 1] = BYTE(c.g);
                target[3 * x + 2] = BYTE(c.r);
            } else {
                // An index that fits the table is kept as it is, so duplicate colours stay
                // distinct. From 8 bits to 4, index 5 stays 5, while index 200 is replaced by the
                // entry nearest to its colour.
                const uint32_t value =
                    indexed && index < tableSize ? index : NearestEntry(palette, tableEntries, c);
                WritePacked(target, x, depth, value);
            }
        }
    }
    return static_cast<int>(count);
}

BOOL DeleteObject(HGDIOBJ handle) {
    SGdiState& state = State();
    // Reports success without deleting anything.
    if (handle == &state.oStockPalette) return TRUE;
    auto it = state.oObjects.find(static_cast<SGdiObject*>(handle));
    if (it == state.oObjects.end()) return FALSE;
    // Refuses to delete a palette that a context still points to, which would leave pPalette
    // dangling, and counts the attempt as a misuse.
    for (const auto& context : state.oContexts) {
        if (context.second->pPalette == it->first) {
            ++state.nMisuses;
            return FALSE;
        }
    }
    state.oObjects.erase(it);
    return TRUE;
}

namespace gdi_test {

// Any size other than 256 turns the palette display off.
void SetScreenPaletteSize(int entries) { State().nScreenPaletteSize = entries == 256 ? 256 : 0; }

void SetSystemPalette(const PALETTEENTRY* entries, int count) {
    SGdiState& state = State();
    std::memset(state.aSystemPalette, 0, sizeof state.aSystemPalette);
    // Copies at most 256 entries. Those not given stay black, the static colours included.
    if (entries && count > 0) std::memcpy(state.aSystemPalette, entries, size_t(count < 256 ? count : 256) * 4);
}

void FailCreatePalette(bool fail) { State().bFailCreatePalette = fail; }
void FailGetDIBits(bool fail) { State().bFailGetDIBits = fail; }
int64_t LiveObjects() { return static_cast<int64_t>(State().oObjects.size()); }
int64_t OpenDCs() { return static_cast<int64_t>(State().oContexts.size()); }
int64_t Misuses() { return State().nMisuses; }

// Restores the settings and the misuse count only. Objects and contexts stay alive, so their
// handles remain valid and LiveObjects and OpenDCs keep their values.
void Reset() {
    SGdiState& state = State();
    state.nScreenPaletteSize = 0;
    state.ResetSystemPalette();
    state.bFailCreatePalette = false;
    state.bFailGetDIBits = false;
    state.nMisuses = 0;
}

}  // namespace gdi_test
