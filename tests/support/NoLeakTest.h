// A fixture that fails a test which leaves a memory-manager block, a lock or
// a Windows global handle behind, and resets the allocation hooks around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory/QMemory.h"
#include "platform/memory/QmmTestHooks.h"

namespace kff_test {

class CNoLeakTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmm_test::Reset();
        m_nBlocks = qmm_test::LiveBlocks();
        m_nLocks = qmm_test::OpenLocks();
        m_nGlobals = qmm_test::LiveGlobalHandles();
    }
    void TearDown() override {
        qmm_test::Reset();
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks) << "memory-manager blocks left behind";
        EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks) << "block locks left open";
        EXPECT_EQ(qmm_test::LiveGlobalHandles(), m_nGlobals) << "global handles left behind";
    }
    // Blocks alive now beyond those alive when the test began.
    int64_t BlocksNow() const { return qmm_test::LiveBlocks() - m_nBlocks; }

    int64_t m_nBlocks = 0;
    int64_t m_nLocks = 0;
    int64_t m_nGlobals = 0;
};

}  // namespace kff_test
