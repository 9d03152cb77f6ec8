/*
 * Builds a file image front to back in one growing vector. Calls append at its end and return the
 * same object, so fields chain in file order; multi-byte numbers go high byte first, so Word(3)
 * adds 00 03.
 */
#include "platform/bytes/ByteOrder.h"
// Hand-made big-endian files for the gradient and brush tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace interchange_test {

class CBigEndianBytes {
public:
    CBigEndianBytes& Byte(uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    CBigEndianBytes& Word(uint16_t v) {
        AppendBE16(m_bytes, v);
        return *this;
    }
    CBigEndianBytes& DWord(uint32_t v) {
        AppendBE32(m_bytes, v);
        return *this;
    }
    CBigEndianBytes& Text(const std::string& s) {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    CBigEndianBytes& Append(const std::vector<uint8_t>& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    CBigEndianBytes& Fill(size_t count, uint8_t v) {
        m_bytes.insert(m_bytes.end(), count, v);
        return *this;
    }
    // Public, so a test can take, pad or resize the bytes directly.
    std::vector<uint8_t> m_bytes;
};

}  // namespace interchange_test
