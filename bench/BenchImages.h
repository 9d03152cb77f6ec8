// The test pictures the benchmarks share.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory/LockedBlock.h"
#include "platform/windows/WinTypes.h"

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

// The same picture as a host hands it over: a 24-bit packed DIB, bottom row first.
inline const QmmHandle& PhotoDib() {
    static const QmmHandle dib = [] {
        const std::vector<uint8_t>& rgb = PhotoRgb();
        const size_t stride = (size_t(kWidth) * 3 + 3) & ~size_t(3);
        CLockedBlock block = CLockedBlock::Allocate(40 + stride * kHeight);
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = kWidth;
        h.biHeight = kHeight;
        h.biPlanes = 1;
        h.biBitCount = 24;
        std::memcpy(block.Data(), &h, sizeof h);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = block.Data() + 40 + size_t(kHeight - 1 - y) * stride;
            const uint8_t* from = rgb.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = from[3 * x + 2];
                row[3 * x + 1] = from[3 * x + 1];
                row[3 * x + 2] = from[3 * x];
            }
        }
        return block.Detach();
    }();
    return dib;
}

}  // namespace bench_images
