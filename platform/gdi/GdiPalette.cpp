// Logical palettes and, on a palette display, their mapping into the system
// palette: pixel values of device bitmaps there are system palette indices.
#include <cstring>

#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/MetafileRecorder.h"

namespace gdi {

// The strict comparison keeps the lowest index on a tie, and an exact match ends the search.
// Against the starting system palette, (200, 200, 200) is 3 * 8 * 8 = 192 from entry 7 (192, 192,
// 192) and 528 from entry 8, so 7 wins. An empty table gives 0, which callers must not take for a
// valid entry.
uint32_t NearestEntry(const PALETTEENTRY* entries, size_t count, int r, int g, int b) {
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < count; ++i) {
        const int64_t dr = r - entries[i].peRed, dg = g - entries[i].peGreen, db = b - entries[i].peBlue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = uint32_t(i);
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return best;
}

namespace {

bool IsDefaultPalette(const CPalette& palette) { return palette.Handle() == Table().Stock(DEFAULT_PALETTE); }

// The inverse table: each system index to the first logical entry mapped on it,
// or the logical entry nearest its colour.
void BuildInverse(CPalette& palette) {
    const PALETTEENTRY* system = Screen().aSystemPalette;
    palette.m_aFromPhysical.assign(256, 0);
    std::vector<bool> seen(256, false);
    for (size_t i = 0; i < palette.m_aToPhysical.size(); ++i) {
        const uint8_t p = palette.m_aToPhysical[i];
        // Several logical entries may share a system index; the first one keeps it, so the reverse
        // lookup does not depend on later duplicates.
        if (!seen[p]) palette.m_aFromPhysical[p] = uint8_t(i), seen[p] = true;
    }
    for (int p = 0; p < 256; ++p) {
        if (!seen[size_t(p)]) {
            palette.m_aFromPhysical[size_t(p)] = uint8_t(NearestEntry(
                palette.m_aEntries.data(), palette.m_aEntries.size(), system[p].peRed, system[p].peGreen,
                system[p].peBlue));
        }
    }
}

// A palette that was not realized in the foreground takes the nearest system colours.
void EnsureMapping(CPalette& palette) {
    SScreenState& screen = Screen();
    // Palettes are mapped lazily, on the first pixel lookup after a change. System generations
    // start at 1 and rise, so a palette's 0 means it must be mapped. A foreground mapping carries
    // the current number and is kept until the system palette changes again.
    if (palette.m_nGeneration == screen.nSystemGeneration && !palette.m_aToPhysical.empty()) return;
    const size_t n = palette.m_aEntries.size() < 256 ? palette.m_aEntries.size() : 256;
    palette.m_aToPhysical.assign(n, 0);
    if (IsDefaultPalette(palette)) {
        // The static colours sit at both ends of the system palette.
        for (size_t i = 0; i < n; ++i) palette.m_aToPhysical[i] = uint8_t(i < 10 ? i : i + 236);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const PALETTEENTRY& e = palette.m_aEntries[i];
            palette.m_aToPhysical[i] = uint8_t(NearestEntry(screen.aSystemPalette, 256, e.peRed, e.peGreen, e.peBlue));
        }
    }
    BuildInverse(palette);
    palette.m_nGeneration = screen.nSystemGeneration;
}

// Foreground realization: the palette takes the free system entries (10 to
// 245) for the colours the system palette lacks; reserved entries always get
// an entry of their own; what does not fit takes the nearest colour.
UINT RealizeForeground(CPalette& palette) {
    SScreenState& screen = Screen();
    PALETTEENTRY* system = screen.aSystemPalette;
    bool used[256];
    // Entries 10 to 245 start as free even if an earlier palette filled them, so their old colours
    // are not matched and may be overwritten.
    for (int i = 0; i < 256; ++i) used[i] = i < 10 || i >= 246;
    const size_t n = palette.m_aEntries.size() < 256 ? palette.m_aEntries.size() : 256;
    palette.m_aToPhysical.assign(n, 0);
    int next = 10;
    // For plain entries (255, 0, 0), (10, 20, 30) and (10, 20, 30) on the starting palette, the
    // first matches static entry 249, the second is loaded into 10, and the third finds 10 in use
    // with its colour and shares it. Were the third PC_RESERVED, it would skip the search and take
    // 11.
    for (size_t i = 0; i < n; ++i) {
        const PALETTEENTRY& e = palette.m_aEntries[i];
        int slot = -1;
        if (e.peFlags & PC_EXPLICIT) {
            // An explicit entry names a system index instead of a colour. The mask leaves the low
            // byte: red 5 and green 1 make 261, which becomes 5. No colour is loaded and the slot
            // is not marked as used.
            slot = (e.peRed | e.peGreen << 8) & 0xFF;
        } else if (!(e.peFlags & PC_RESERVED)) {
            for (int p = 0; p < 256 && slot < 0; ++p) {
                if (used[p] && system[p].peRed == e.peRed && system[p].peGreen == e.peGreen &&
                    system[p].peBlue == e.peBlue) {
                    slot = p;
                }
            }
        }
        if (slot < 0) {
            while (next < 246 && used[next]) ++next;
            if (next < 246) {
                slot = next;
                system[slot] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
                used[slot] = true;
            } else {
                // Reached once the 236 free entries are taken. The search then covers the whole
                // system palette, including the colours loaded in this call.
                slot = int(NearestEntry(system, 256, e.peRed, e.peGreen, e.peBlue));
            }
        }
        palette.m_aToPhysical[i] = uint8_t(slot);
    }
    // The order matters: the palette is stamped with the raised number, so EnsureMapping keeps
    // this mapping, while other palettes no longer match and are remapped to the nearest of the
    // new colours.
    ++screen.nSystemGeneration;
    BuildInverse(palette);
    palette.m_nGeneration = screen.nSystemGeneration;
    return UINT(n);
}

}  // namespace

// On a palette display, logical indices without a mapping, which includes those from 256 up, give
// system entry 0. Elsewhere the index passes through without a range check.
uint32_t PhysicalIndex(CPalette& palette, uint32_t logical) {
    if (!IsPaletteDisplay()) return logical;
    EnsureMapping(palette);
    return logical < palette.m_aToPhysical.size() ? palette.m_aToPhysical[logical] : 0;
}

// On a palette display each value below 256 has an answer, because BuildInverse fills unmapped
// ones with the nearest entry. Elsewhere the value is itself the logical index, and -1 marks one
// past the palette's end.
int LogicalIndex(CPalette& palette, uint32_t physical) {
    if (!IsPaletteDisplay()) return physical < palette.m_aEntries.size() ? int(physical) : -1;
    EnsureMapping(palette);
    return physical < 256 ? palette.m_aFromPhysical[physical] : -1;
}

// A palette display reads the system palette directly, so `palette` plays no part there and no
// mapping is built.
PALETTEENTRY DevicePixelColour(CPalette& palette, uint32_t physical) {
    if (IsPaletteDisplay()) {
        return physical < 256 ? Screen().aSystemPalette[physical] : PALETTEENTRY{0, 0, 0, 0};
    }
    return physical < palette.m_aEntries.size() ? palette.m_aEntries[physical] : PALETTEENTRY{0, 0, 0, 0};
}

}  // namespace gdi

using namespace gdi;

HPALETTE CreatePalette(const LOGPALETTE* palette) {
    CGdiLock lock;
    if (Screen().bFailCreatePalette || !palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
        return nullptr;
    }
    auto object = std::make_unique<CPalette>();
    // The entries are copied, so the caller may free its LOGPALETTE afterwards. The array behind
    // palPalEntry must really hold palNumEntries entries. No mapping is made yet; the generation
    // of 0 leaves that to first use.
    object->m_aEntries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return static_cast<HPALETTE>(Table().Add(std::move(object)));
}

UINT GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY* entries) {
    CGdiLock lock;
    const CPalette* palette = Table().Find<CPalette>(handle, OBJ_PAL);
    if (!palette) return 0;
    const UINT size = UINT(palette->m_aEntries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    // Testing `start` first keeps size - start from wrapping, and start + count, which could
    // overflow, is not computed. With 16 entries, start 10 and count 20 copy 6.
    const UINT n = count < size - start ? count : size - start;
    std::memcpy(entries, palette->m_aEntries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT SetPaletteEntries(HPALETTE handle, UINT start, UINT count, const PALETTEENTRY* entries) {
    CGdiLock lock;
    CPalette* palette = Table().Find<CPalette>(handle, OBJ_PAL);
    if (!palette || palette->IsStock() || !entries) return 0;
    const UINT size = UINT(palette->m_aEntries.size());
    if (start >= size) return 0;
    const UINT n = count < size - start ? count : size - start;
    std::memcpy(palette->m_aEntries.data() + start, entries, n * sizeof(PALETTEENTRY));
    // Forces a remap on next use, as the system indices were chosen for the old colours. The
    // system palette itself does not change until the palette is realized again.
    palette->m_nGeneration = 0;
    return n;
}

BOOL ResizePalette(HPALETTE handle, UINT entries) {
    CGdiLock lock;
    CPalette* palette = Table().Find<CPalette>(handle, OBJ_PAL);
    if (!palette || palette->IsStock() || entries == 0 || entries > 1024) return FALSE;
    // Growing adds black entries and shrinking drops the last ones. The mapping has the old
    // length, so it is invalidated as well.
    palette->m_aEntries.resize(entries, PALETTEENTRY{0, 0, 0, 0});
    palette->m_nGeneration = 0;
    return TRUE;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE handle, BOOL forceBackground) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    CPalette* palette = Table().Find<CPalette>(handle, OBJ_PAL);
    if (!dc || !palette || (dc->m_pRecorder && !dc->m_pRecorder->Select(*palette))) return nullptr;
    HGDIOBJ previous = dc->m_oState.hPalette;
    // The new palette is counted before the old one is let go, so reselecting a palette whose
    // deletion is pending does not destroy it.
    Select(palette);
    dc->m_oState.hPalette = handle;
    Deselect(previous);
    // The flag lives in the context and not in SDCState, so it is not part of the saved state.
    // RealizePalette reads it later; nothing is realized here.
    dc->m_bBackgroundPalette = forceBackground != FALSE;
    return static_cast<HPALETTE>(previous);
}

UINT RealizePalette(HDC hdc) {
    CGdiLock lock;
    CDC* dc = FindDC(hdc);
    if (!dc) return GDI_ERROR;
    CPalette& palette = *SelectedPalette(*dc);
    // A recording context passes the request to its recorder and leaves the system palette
    // untouched, whatever the display.
    if (dc->m_pRecorder) {
        dc->m_pRecorder->RealizePalette(*dc);
        return UINT(std::min<size_t>(palette.m_aEntries.size(), 256));
    }
    // Nothing is loaded in these cases: without a palette display there is no system palette to
    // fill, the default palette's colours have fixed places, and a background palette gets its
    // nearest colours from EnsureMapping when first used. The count is still returned, capped at
    // 256 as in RealizeForeground.
    if (!IsPaletteDisplay() || IsDefaultPalette(palette) || dc->m_bBackgroundPalette) {
        return UINT(palette.m_aEntries.size() < 256 ? palette.m_aEntries.size() : 256);
    }
    return RealizeForeground(palette);
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries) {
    CGdiLock lock;
    // The context is only checked for being valid; there is one system palette for the whole
    // screen. Without a palette display the answer is 0, even to a size query.
    if (!FindDC(hdc) || !IsPaletteDisplay()) return 0;
    if (!entries) return 256;
    if (start >= 256) return 0;
    const UINT n = count < 256 - start ? count : 256 - start;
    std::memcpy(entries, Screen().aSystemPalette + start, n * sizeof(PALETTEENTRY));
    return n;
}
