// Shared by the pixel tests: a fixture that fails a test which leaves a
// memory-manager block or lock behind, and a seeded byte source.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/memory/QMemory.h"

namespace pixel_test {

class CNoLeakTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmm_test::Reset();
        m_nBlocks = qmm_test::LiveBlocks();
        m_nLocks = qmm_test::OpenLocks();
    }
    void TearDown() override {
        qmm_test::Reset();
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks) << "memory-manager blocks left behind";
        EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks) << "block locks left open";
    }

    int64_t m_nBlocks = 0;
    int64_t m_nLocks = 0;
};

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(engine());
    return bytes;
}

}  // namespace pixel_test
