// Shared by the pixel tests: a fixture that fails a test which leaves a
// memory-manager block or lock behind, and a seeded byte source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/memory/QMemory.h"
#include "tests/support/NoLeakTest.h"

namespace pixel_test {

using CNoLeakTest = kff_test::CNoLeakTest;

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(engine());
    return bytes;
}

}  // namespace pixel_test
