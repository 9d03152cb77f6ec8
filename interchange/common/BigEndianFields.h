// Big-endian fields over a source that reads exactly or throws: the gradient
// and brush readers derive their sources from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes/ByteOrder.h"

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
        return LoadBE16(b);
    }
    uint32_t DWord() {
        uint8_t b[4];
        Self().Read(b, 4);
        return LoadBE32(b);
    }

private:
    TSource& Self() { return static_cast<TSource&>(*this); }
};
