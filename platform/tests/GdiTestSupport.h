// What the drawing interface's tests share: palettes from entries, and the
// check that a test leaves no objects, contexts or misuses behind.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace gdi_test_support {

inline HPALETTE MakePalette(const std::vector<PALETTEENTRY>& entries) {
    std::vector<uint8_t> block(4 + 4 * entries.size());
    LOGPALETTE* p = reinterpret_cast<LOGPALETTE*>(block.data());
    p->palVersion = 0x300;
    p->palNumEntries = WORD(entries.size());
    if (!entries.empty()) std::memcpy(p->palPalEntry, entries.data(), 4 * entries.size());
    return CreatePalette(p);
}

inline std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
    std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
    GetPaletteEntries(palette, 0, UINT(entries.size()), entries.data());
    return entries;
}

// Settings back to their defaults at both ends of a test, and what it left behind.
class CObjectCheck {
public:
    void Start() {
        gdi_test::Reset();
        m_nObjects = gdi_test::LiveObjects();
    }
    void Finish() {
        EXPECT_EQ(gdi_test::LiveObjects(), m_nObjects) << "graphics objects left behind";
        EXPECT_EQ(gdi_test::OpenDCs(), 0) << "contexts not released";
        EXPECT_EQ(gdi_test::Misuses(), 0) << "an object deleted while selected, or a palette left selected";
        gdi_test::Reset();
    }

private:
    int64_t m_nObjects = 0;
};

}  // namespace gdi_test_support
