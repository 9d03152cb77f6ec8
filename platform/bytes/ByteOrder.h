// Explicit byte order for every number read from or written to a file:
// loads and stores at any address (no alignment, no struct overlay), and
// appends to a growing byte vector. The one set the whole library uses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace byte_order {

template <class T, void (*Store)(uint8_t*, T)>
inline void Append(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof(T)];
    Store(b, v);
    out.insert(out.end(), b, b + sizeof(T));
}

}  // namespace byte_order

// Each width is built from two halves of the next narrower one; the compiler
// turns them into single (byte-swapped where needed) loads and stores.
constexpr uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t LoadLE32(const uint8_t* p) { return LoadLE16(p) | uint32_t(LoadLE16(p + 2)) << 16; }
constexpr uint64_t LoadLE64(const uint8_t* p) { return LoadLE32(p) | uint64_t(LoadLE32(p + 4)) << 32; }
constexpr uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t LoadBE32(const uint8_t* p) { return uint32_t(LoadBE16(p)) << 16 | LoadBE16(p + 2); }
constexpr uint64_t LoadBE64(const uint8_t* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }
// IEEE doubles stored as little-endian 64-bit patterns.
constexpr double LoadLEDouble(const uint8_t* p) { return std::bit_cast<double>(LoadLE64(p)); }

constexpr void StoreLE16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
constexpr void StoreLE32(uint8_t* p, uint32_t v) { StoreLE16(p, uint16_t(v)); StoreLE16(p + 2, uint16_t(v >> 16)); }
constexpr void StoreLE64(uint8_t* p, uint64_t v) { StoreLE32(p, uint32_t(v)); StoreLE32(p + 4, uint32_t(v >> 32)); }
constexpr void StoreBE16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8); p[1] = static_cast<uint8_t>(v); }
constexpr void StoreBE32(uint8_t* p, uint32_t v) { StoreBE16(p, uint16_t(v >> 16)); StoreBE16(p + 2, uint16_t(v)); }
constexpr void StoreBE64(uint8_t* p, uint64_t v) { StoreBE32(p, uint32_t(v >> 32)); StoreBE32(p + 4, uint32_t(v)); }
constexpr void StoreLEDouble(uint8_t* p, double v) { StoreLE64(p, std::bit_cast<uint64_t>(v)); }

inline void AppendLE16(std::vector<uint8_t>& out, uint16_t v) { byte_order::Append<uint16_t, StoreLE16>(out, v); }
inline void AppendLE32(std::vector<uint8_t>& out, uint32_t v) { byte_order::Append<uint32_t, StoreLE32>(out, v); }
inline void AppendLE64(std::vector<uint8_t>& out, uint64_t v) { byte_order::Append<uint64_t, StoreLE64>(out, v); }
inline void AppendBE16(std::vector<uint8_t>& out, uint16_t v) { byte_order::Append<uint16_t, StoreBE16>(out, v); }
inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v) { byte_order::Append<uint32_t, StoreBE32>(out, v); }
inline void AppendBE64(std::vector<uint8_t>& out, uint64_t v) { byte_order::Append<uint64_t, StoreBE64>(out, v); }
