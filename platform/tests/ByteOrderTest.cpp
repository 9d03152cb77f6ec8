// The byte-order helpers: exact values for bytes with the top bit set (where
// a sign extension would show), at unaligned addresses, and stores, loads and
// appends that agree with each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/bytes/ByteOrder.h"

namespace {

// Nine bytes leave room for an eight-byte load at offset 0 and at offset 1, so at least one of the
// two is unaligned. Several bytes have the top bit set.
constexpr uint8_t kBytes[9] = {0x00, 0x80, 0xFF, 0x01, 0xFE, 0x7F, 0xC3, 0x3C, 0x99};

// Usable in constant expressions: records with fixed layouts can be checked at compile time.
static_assert(LoadLE16(kBytes + 1) == 0xFF80);
static_assert(LoadBE16(kBytes + 1) == 0x80FF);
static_assert(LoadLE32(kBytes + 1) == 0xFE01FF80u);
static_assert(LoadBE32(kBytes + 1) == 0x80FF01FEu);
static_assert(LoadLE64(kBytes + 1) == 0x993CC37FFE01FF80ull);
static_assert(LoadBE64(kBytes + 1) == 0x80FF01FE7FC33C99ull);
// A lambda called on the spot lets the store run at compile time, since it needs a writable buffer
// that a plain constant expression could not offer.
static_assert([] {
    uint8_t b[4] = {};
    StoreBE32(b, 0x11223344u);
    return b[0] == 0x11 && b[3] == 0x44 && LoadBE32(b) == 0x11223344u;
}());

// Builds the expected values by shifting single bytes, independently of the helpers under test.
// The narrower little-endian loads must equal the low part of the 64-bit value, the big-endian
// ones its high part.
TEST(ByteOrderTest, LoadsAtEveryOffset) {
    std::vector<uint8_t> buffer(kBytes, kBytes + 9);
    for (size_t at = 0; at + 8 <= buffer.size(); ++at) {
        const uint8_t* p = buffer.data() + at;
        uint64_t le = 0, be = 0;
        // At offset 0 this gives le 0x3CC37FFE01FF8000 and be 0x0080FF01FE7FC33C, so the 16-bit
        // loads must return 0x8000 and 0x0080.
        for (int i = 7; i >= 0; --i) le = (le << 8) | p[i];
        for (int i = 0; i < 8; ++i) be = (be << 8) | p[i];
        EXPECT_EQ(LoadLE64(p), le) << at;
        EXPECT_EQ(LoadLE32(p), uint32_t(le)) << at;
        EXPECT_EQ(LoadLE16(p), uint16_t(le)) << at;
        EXPECT_EQ(LoadBE64(p), be) << at;
        EXPECT_EQ(LoadBE32(p), uint32_t(be >> 32)) << at;
        EXPECT_EQ(LoadBE16(p), uint16_t(be >> 48)) << at;
    }
}

// One width and order: its store, load and append, as one row of the table below.
template <class T>
struct SForm {
    const char* name;
    void (*store)(uint8_t*, T);
    T (*load)(const uint8_t*);
    void (*append)(std::vector<uint8_t>&, T);
    bool big;
};

// Stores v one byte into the buffer, so that the address is not tied to the alignment of T, and
// appends it to an empty vector; both must give the same bytes. The round trip alone would pass if
// store and load shared a wrong order, so the place of the high byte is checked as well.
template <class T>
void CheckForm(const SForm<T>& form, uint64_t v) {
    uint8_t stored[sizeof(T) + 1] = {};
    std::vector<uint8_t> appended;
    form.store(stored + 1, T(v));
    form.append(appended, T(v));
    EXPECT_EQ(form.load(stored + 1), T(v)) << form.name << " " << v;
    EXPECT_EQ(appended, std::vector<uint8_t>(stored + 1, stored + 1 + sizeof(T))) << form.name << " " << v;
    // Big-endian puts the high byte first, little-endian last.
    EXPECT_EQ(stored[form.big ? 1 : sizeof(T)], uint8_t(v >> (8 * sizeof(T) - 8))) << form.name << " " << v;
}

TEST(ByteOrderTest, StoresAndAppendsGiveTheSameBytes) {
    const SForm<uint16_t> forms16[] = {{"LE16", StoreLE16, LoadLE16, AppendLE16, false},
                                       {"BE16", StoreBE16, LoadBE16, AppendBE16, true}};
    const SForm<uint32_t> forms32[] = {{"LE32", StoreLE32, LoadLE32, AppendLE32, false},
                                       {"BE32", StoreBE32, LoadBE32, AppendBE32, true}};
    const SForm<uint64_t> forms64[] = {{"LE64", StoreLE64, LoadLE64, AppendLE64, false},
                                       {"BE64", StoreBE64, LoadBE64, AppendBE64, true}};
    // Each value is cut to the width under test: 0x80000000 becomes 0 in 16 bits but has just the
    // top bit set in 32.
    const uint64_t values[] = {0, 1, 0x80, 0xFFFF, 0x8000'0000u, 0xFFFF'FFFFu, 0x0123'4567'89AB'CDEFull,
                               0xFFFF'FFFF'FFFF'FFFFull};
    for (const uint64_t v : values) {
        for (const auto& form : forms16) CheckForm(form, v);
        for (const auto& form : forms32) CheckForm(form, v);
        for (const auto& form : forms64) CheckForm(form, v);
    }
}

// The bit pattern of 1.0 is 0x3FF0000000000000, so in little-endian order its high byte 0x3F comes
// last. The round trips compare exactly, since no bit may change.
TEST(ByteOrderTest, DoublesTravelAsLittleEndianBitPatterns) {
    uint8_t b[8];
    StoreLEDouble(b, 1.0);
    EXPECT_EQ(LoadLE64(b), 0x3FF0'0000'0000'0000ull);
    EXPECT_EQ(b[7], 0x3F);
    for (const double d : {0.0, -2.5, 1e300, 72.0}) {
        StoreLEDouble(b, d);
        EXPECT_EQ(LoadLEDouble(b), d);
    }
}

// The leading 0xAA shows that appending keeps what is already there. The constants are chosen so
// that, after the first pair, the bytes count up from 0x03 to 0x1C, and a swapped order shows as a
// break in the run.
TEST(ByteOrderTest, AppendsGrowTheVectorInOrder) {
    std::vector<uint8_t> out = {0xAA};
    AppendLE16(out, 0x0102);
    AppendBE16(out, 0x0304);
    AppendLE32(out, 0x08070605u);
    AppendBE32(out, 0x090A0B0Cu);
    AppendLE64(out, 0x14131211100F0E0Dull);
    AppendBE64(out, 0x15161718191A1B1Cull);
    const std::vector<uint8_t> expected = {0xAA, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                           0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                           0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C};
    EXPECT_EQ(out, expected);
}

}  // namespace
