// The test pictures the benchmarks share.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_images {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A 4000 x 3000 RGB picture (red first) of smooth shapes and gradients with
// sensor-like noise: rows compress the way photographs do, neither flat nor random.
inline const std::vector<uint8_t>& PhotoRgb() {
    static const std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = x / double(kWidth), fy = y / double(kHeight);
                const double base = 0.5 + 0.25 * std::sin(fx * 9.1 + std::cos(fy * 5.3) * 2.0) * std::cos(fy * 7.7) +
                                    0.15 * std::sin((fx + fy) * 23.0) + 0.1 * (fx - fy);
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    const int noise = int((seed >> 24) % 9) - 4;
                    const double tint = base + 0.08 * std::sin(fx * 3.0 + c * 2.1) + 0.05 * c * fy;
                    const int v = int(tint * 255.0) + noise;
                    p[(size_t(y) * kWidth + x) * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
        return p;
    }();
    return rgb;
}

}  // namespace bench_images
