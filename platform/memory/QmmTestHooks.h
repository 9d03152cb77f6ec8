// Test hooks and counters of the memory manager, for the tests and fuzz
// targets that link the static library; not part of the shared interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmm_test {
int64_t LiveBlocks();         // blocks not yet destroyed
int64_t OpenLocks();          // locks taken and not released, over all blocks
int64_t LiveGlobalHandles();  // Windows global memory handles not yet freed
int64_t AllocationCount();    // allocations attempted since the last reset
size_t LargestAllocation();   // the largest size asked for since the last reset
int64_t LiveBytes();          // storage held by blocks and global handles
int64_t PeakBytes();          // the most storage held at once since ResetPeakBytes
void ResetPeakBytes();        // the peak starts again from what is held now
// The Nth allocation from now (1 = the next) fails; 0 switches the hook off.
void FailAllocationAfter(int64_t n);
// Unlocked blocks move to a new address on their next lock: catches stale addresses.
void SetMoveOnLock(bool enabled);
// Allocations larger than this fail (0: no limit); the default guards tests against runaways.
void SetAllocationLimit(size_t bytes);
void Reset();  // hooks off; counters of attempts cleared (live counts are real state)
}  // namespace qmm_test
