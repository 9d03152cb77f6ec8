/*
 * Appends one coded row to a vector, grown to the worst case first and then trimmed.
 */
#include "framework/pixels/PackBits.h"

void AppendPackBits(const uint8_t* row, uint32_t count, const SPackBitsCoding& coding, std::vector<uint8_t>& out) {
    const size_t at = out.size();
    out.resize(at + PackBitsWorstBytes(count));
    out.resize(at + EncodePackBits<1>(row, count, 1, 0, coding, out.data() + at));
}
