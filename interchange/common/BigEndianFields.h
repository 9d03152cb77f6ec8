// Big-endian fields over a source that reads exactly or throws: the gradient
// and brush readers derive their sources from it.
#pragma once

#include <cstddef>
#include <cstdint>

template <class TSource>
class TBigEndianFields {
public:
    uint8_t Byte() {
        uint8_t b;
        Self().Read(&b, 1);
        return b;
    }
    uint16_t Word() {
        uint8_t b[2];
        Self().Read(b, 2);
        return static_cast<uint16_t>((b[0] << 8) | b[1]);
    }
    uint32_t DWord() {
        const uint32_t high = Word();
        return (high << 16) | Word();
    }

private:
    TSource& Self() { return static_cast<TSource&>(*this); }
};
