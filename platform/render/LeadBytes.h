// The lead bytes of the double-byte code pages: the one table that the render
// module's text conversions and the path functions both walk by.
#pragma once

#include <cstdint>

// True when `b` opens a two-byte character in `codePage` (932, 936, 949, 950
// or 1361); false for every other code page.
constexpr bool IsLeadByteOfCodePage(uint32_t codePage, uint8_t b) {
    switch (codePage) {
    case 932:
        return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
        return b >= 0x81 && b <= 0xFE;
    case 1361:
        return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default:
        return false;
    }
}

constexpr bool IsDoubleByteCodePage(uint32_t codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}
