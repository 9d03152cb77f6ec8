// Components into pixels: every count around the sixteen-pixel steps, from
// rows that start anywhere, against the plain definition; bytes outside the
// pixels are left alone.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pixel/PlaneInterleave.h"

TEST(PlaneInterleave, PixelsAreTheirComponentsInOrder) {
    std::mt19937 random(5);
    for (int parts : {3, 4}) {
        for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4000u}) {
            for (size_t skew : {0u, 3u}) {
                std::vector<std::vector<uint8_t>> planes(size_t(parts), std::vector<uint8_t>(count + skew));
                for (auto& p : planes)
                    for (uint8_t& v : p) v = uint8_t(random());
                const uint8_t* components[4] = {};
                for (int k = 0; k < parts; ++k) components[k] = planes[size_t(k)].data() + skew;
                std::vector<uint8_t> out(size_t(count) * size_t(parts) + 8, 0xEE);
                InterleaveComponents(out.data() + 1, components, parts, count);
                EXPECT_EQ(out[0], 0xEE);
                for (uint32_t x = 0; x < count; ++x)
                    for (int k = 0; k < parts; ++k)
                        ASSERT_EQ(out[1 + size_t(x) * parts + size_t(k)], components[k][x])
                            << parts << " parts, " << count << " pixels, at " << x;
                for (size_t i = 1 + size_t(count) * parts; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
            }
        }
    }
    // Other numbers of components write nothing.
    const uint8_t row[2] = {1, 2};
    const uint8_t* two[2] = {row, row};
    uint8_t out[4] = {9, 9, 9, 9};
    InterleaveComponents(out, two, 2, 2);
    EXPECT_EQ(out[0], 9);
}
