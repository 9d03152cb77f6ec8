/*
 * Compares the checksum of plain buffers with zlib's crc32 over many lengths and start offsets,
 * and with the well-known check value of the digits 1 to 9. Empty and null inputs give 0.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "framework/pixels/Crc32.h"
#include "framework/pixels/Crc32Update.h"

namespace {

TEST(Crc32, EqualsZlibOnBuffersOfEveryTailLength) {
    std::mt19937 rng(7);
    std::vector<unsigned char> data(70000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    for (uint32_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 1024u, 65537u, 70000u}) {
        for (uint32_t offset : {0u, 1u, 3u}) {  // unaligned starts too
            // Skips ranges that would run past the buffer, such as all 70000 bytes from offset 1.
            if (offset + length > data.size()) continue;
            const uLong expected = crc32(0L, data.data() + offset, length);
            EXPECT_EQ(CalculateCrc(data.data() + offset, length), expected) << length << "+" << offset;
            EXPECT_EQ(UpdateCrcByTables(0, data.data() + offset, length), expected) << length << "+" << offset;
        }
    }
}

TEST(Crc32, KnownValueAndEmptyInputs) {
    unsigned char text[] = "123456789";
    EXPECT_EQ(CalculateCrc(text, 9), 0xCBF43926u);
    EXPECT_EQ(CalculateCrc(text, 0), 0u);
    EXPECT_EQ(CalculateCrc(nullptr, 10), 0u);
}

TEST(Crc32, UpdateContinuesAcrossPieces) {
    unsigned char text[] = "123456789";
    // The value returned for one piece is passed unchanged as the start of the next, beginning
    // with 0; no inversion is left to the caller.
    const uint32_t first = UpdateCrc(0, text, 4);
    EXPECT_EQ(UpdateCrc(first, text + 4, 5), 0xCBF43926u);
}

}  // namespace
