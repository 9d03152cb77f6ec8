// Byte-order reads and appends of the kit's own file code: every field is
// taken and written byte by byte, whatever the host's order.
#pragma once

#include <cstdint>
#include <vector>

namespace kit {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The low `bytes` bytes of v, least significant first.
inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The low `bytes` bytes of v, most significant first.
inline void PutBe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutLe16(std::vector<uint8_t>& out, unsigned v) { PutLe(out, v, 2); }
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) { PutLe(out, v, 4); }
inline void PutBe32(std::vector<uint8_t>& out, uint32_t v) { PutBe(out, v, 4); }

}  // namespace kit
