/*
 * Fills the table on the first call and returns the same static storage from then on, built once
 * even across threads.
 */
#include "platform/render/BlendTable.h"

#include <array>

namespace {

std::array<BYTE, kMask64KLUTEntries> MakeTable() {
    std::array<BYTE, kMask64KLUTEntries> table{};
    // From n = 65280 the quotient is 256 or more, which a byte cannot hold, hence the cap.
    for (size_t n = 0; n < table.size(); ++n) table[n] = static_cast<BYTE>(n / 255 > 255 ? 255 : n / 255);
    return table;
}

}  // namespace

const BYTE* GetMask64KLUT() {
    static const std::array<BYTE, kMask64KLUTEntries> table = MakeTable();
    return table.data();
}
