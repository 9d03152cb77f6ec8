// The byte-order helpers: exact values for bytes with the top bit set (where
// a sign extension would show), at unaligned addresses, and stores, loads and
// appends that agree with each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/bytes/ByteOrder.h"

namespace {

constexpr uint8_t kBytes[9] = {0x00, 0x80, 0xFF, 0x01, 0xFE, 0x7F, 0xC3, 0x3C, 0x99};

// Usable in constant expressions: records with fixed layouts can be checked at compile time.
static_assert(LoadLE16(kBytes + 1) == 0xFF80);
static_assert(LoadBE16(kBytes + 1) == 0x80FF);
static_assert(LoadLE32(kBytes + 1) == 0xFE01FF80u);
static_assert(LoadBE32(kBytes + 1) == 0x80FF01FEu);
static_assert(LoadLE64(kBytes + 1) == 0x993CC37FFE01FF80ull);
static_assert([] {
    uint8_t b[4] = {};
    StoreBE32(b, 0x11223344u);
    return b[0] == 0x11 && b[3] == 0x44 && LoadBE32(b) == 0x11223344u;
}());

TEST(ByteOrderTest, LoadsAtEveryOffset) {
    std::vector<uint8_t> buffer(kBytes, kBytes + 9);
    for (size_t at = 0; at + 8 <= buffer.size(); ++at) {
        const uint8_t* p = buffer.data() + at;
        uint64_t le = 0;
        for (int i = 7; i >= 0; --i) le = (le << 8) | p[i];
        EXPECT_EQ(LoadLE64(p), le) << at;
        EXPECT_EQ(LoadLE32(p), uint32_t(le)) << at;
        EXPECT_EQ(LoadLE16(p), uint16_t(le)) << at;
        const uint32_t be = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        EXPECT_EQ(LoadBE32(p), be) << at;
        EXPECT_EQ(LoadBE16(p), uint16_t(be >> 16)) << at;
    }
}

TEST(ByteOrderTest, StoresAndAppendsGiveTheSameBytes) {
    const uint64_t values[] = {0, 1, 0x80, 0xFFFF, 0x8000'0000u, 0xFFFF'FFFFu, 0x0123'4567'89AB'CDEFull,
                               0xFFFF'FFFF'FFFF'FFFFull};
    for (const uint64_t v : values) {
        uint8_t stored[8 + 1] = {};
        std::vector<uint8_t> appended;

        StoreLE16(stored + 1, uint16_t(v));
        AppendLE16(appended, uint16_t(v));
        EXPECT_EQ(LoadLE16(stored + 1), uint16_t(v));
        EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 3));

        appended.clear();
        StoreLE32(stored + 1, uint32_t(v));
        AppendLE32(appended, uint32_t(v));
        EXPECT_EQ(LoadLE32(stored + 1), uint32_t(v));
        EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 5));

        appended.clear();
        StoreLE64(stored + 1, v);
        AppendLE64(appended, v);
        EXPECT_EQ(LoadLE64(stored + 1), v);
        EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 9));

        appended.clear();
        StoreBE16(stored + 1, uint16_t(v));
        AppendBE16(appended, uint16_t(v));
        EXPECT_EQ(LoadBE16(stored + 1), uint16_t(v));
        EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 3));

        appended.clear();
        StoreBE32(stored + 1, uint32_t(v));
        AppendBE32(appended, uint32_t(v));
        EXPECT_EQ(LoadBE32(stored + 1), uint32_t(v));
        EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 5));
        // Big-endian puts the high byte first, little-endian last.
        EXPECT_EQ(stored[1], uint8_t(v >> 24));
        StoreLE32(stored + 1, uint32_t(v));
        EXPECT_EQ(stored[4], uint8_t(v >> 24));
    }
}

TEST(ByteOrderTest, AppendsGrowTheVectorInOrder) {
    std::vector<uint8_t> out = {0xAA};
    AppendLE16(out, 0x0102);
    AppendBE16(out, 0x0304);
    AppendLE32(out, 0x08070605u);
    AppendBE32(out, 0x090A0B0Cu);
    AppendLE64(out, 0x14131211100F0E0Dull);
    const std::vector<uint8_t> expected = {0xAA, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                           0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14};
    EXPECT_EQ(out, expected);
}

}  // namespace
