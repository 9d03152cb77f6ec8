/*
 * Exercises reference-counted memory handles, from allocation, locking and reallocation to
 * release, then their conversion to and from system global handles and the owning CLockedBlock
 * wrapper. Tests act through the public calls and check the result either by the bytes seen under
 * a lock or by the counters in qmm_test. Those counters are shared by whatever runs in the
 * process, so they are compared with baselines and not with absolute numbers. The failure, move
 * and peak hooks act on later calls, so each has to be set before the allocation or lock it is
 * meant to influence.
 */
#include <gtest/gtest.h>

#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QmmTestHooks.h"
#include "tests/support/NoLeakTest.h"

#include <cstring>

#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"

namespace {

// The inherited m_nLocks, m_nBlocks and m_nGlobals are the baselines: one extra live block is
// expected as m_nBlocks + 1, not as 1.
class MemoryTest : public kff_test::CNoLeakTest {};

TEST_F(MemoryTest, ZeroFilledAllocationAndNestedLocks) {
    QmmHandle h = _QMM_GlobalAlloc(GHND, 64, QMM_HERE);
    ASSERT_NE(h, QMM_NULL);
    EXPECT_EQ(_QMM_GlobalSize(h), 64u);
    auto* p = static_cast<uint8_t*>(_QMM_GlobalLock(h, 0, 0, QMM_HERE));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    // Locks nest: the second one returns the same address and only raises the count to 2, so two
    // unlocks are needed to get back to 0.
    void* q = _QMM_GlobalLock(h, 0, 0, QMM_HERE);
    EXPECT_EQ(q, p);
    EXPECT_EQ(h->GetLockCount(), 2u);
    EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks + 2);
    _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
    _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
    EXPECT_EQ(h->GetLockCount(), 0u);
    _QMM_GlobalFree(h, QMM_HERE);
    // Freeing also empties the handle variable that was passed in.
    EXPECT_EQ(h, QMM_NULL);
}

TEST_F(MemoryTest, LastReferenceFreesTheBlock) {
    QmmHandle a = _QMM_AllocEX(10, true, eQmmMethodZeroed, QMM_HERE);
    {
        QmmHandle b = a;
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks + 1);
        // Dropping one of two references must not free the block; b still holds it until the inner
        // scope ends.
        a = QMM_NULL;
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks + 1);
    }
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
}

TEST_F(MemoryTest, ReallocationKeepsContentsAndZeroesOnlyWhenAsked) {
    QmmHandle h = _QMM_GlobalAlloc(GMEM_MOVEABLE, 4, QMM_HERE);
    {
        void* p = nullptr;
        CLockAccessor lock(h, p, 0, 0, QMM_HERE);
        std::memcpy(p, "abcd", 4);
    }
    // The zero-fill flag applies to the added part only: bytes 0 to 3 keep their text and bytes 4
    // to 4095 must read as zero.
    QmmHandle grown = _QMM_GlobalRealloc(h, 4096, GHND, QMM_HERE);
    ASSERT_NE(grown, QMM_NULL);
    {
        void* p = nullptr;
        CLockAccessor lock(grown, p, 0, 0, QMM_HERE);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
        for (int i = 4; i < 4096; ++i) ASSERT_EQ(static_cast<uint8_t*>(p)[i], 0) << i;
    }
    QmmHandle shrunk = _QMM_GlobalRealloc(grown, 2, GMEM_MOVEABLE, QMM_HERE);
    EXPECT_EQ(_QMM_GlobalSize(shrunk), 2u);
}

TEST_F(MemoryTest, NthAllocationFailsWithAnEmptyHandle) {
    // The argument counts allocations from here: a is the first, b the second, c the third and the
    // one that fails, and d succeeds again, so the hook fires once.
    qmm_test::FailAllocationAfter(3);
    QmmHandle a = _QMM_AllocEX(8, true, eQmmMethodZeroed, QMM_HERE);
    QmmHandle b = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    QmmHandle c = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    QmmHandle d = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    EXPECT_NE(a, QMM_NULL);
    EXPECT_NE(b, QMM_NULL);
    EXPECT_EQ(c, QMM_NULL);
    EXPECT_NE(d, QMM_NULL);
    // A failed reallocation leaves the block as it was.
    qmm_test::FailAllocationAfter(1);
    // A reallocation counts as an allocation for the hook, so with 1 this very call fails.
    EXPECT_EQ(_QMM_GlobalRealloc(a, 100, GHND, QMM_HERE), QMM_NULL);
    EXPECT_EQ(_QMM_GlobalSize(a), 8u);
}

TEST_F(MemoryTest, OversizedRequestsFailInsteadOfExhaustingTheMachine) {
    // The cast comes before the shift because a plain int cannot be shifted by 40 bits.
    QmmHandle h = _QMM_GlobalAlloc(GHND, size_t(1) << 40, QMM_HERE);
    EXPECT_EQ(h, QMM_NULL);
    // The largest request is recorded, granted or not: the hostile-input tests bound it.
    EXPECT_EQ(qmm_test::LargestAllocation(), size_t(1) << 40);
    // Without the reset the earlier 2^40 would stay the maximum and hide the 100.
    qmm_test::Reset();
    QmmHandle small = _QMM_GlobalAlloc(GHND, 100, QMM_HERE);
    EXPECT_EQ(qmm_test::LargestAllocation(), 100u);
}

TEST_F(MemoryTest, FreedBlockStillReferencedCannotBeLocked) {
    QmmHandle owner = _QMM_GlobalAlloc(GHND, 16, QMM_HERE);
    QmmHandle other = owner;
    // This frees the memory although other still refers to the block. The block object lives on
    // with size 0, and locking it gives null.
    _QMM_GlobalFree(owner, QMM_HERE);
    EXPECT_EQ(_QMM_GlobalLock(other, 0, 0, QMM_HERE), nullptr);
    EXPECT_EQ(_QMM_GlobalSize(other), 0u);
}

TEST_F(MemoryTest, MoveOnLockChangesTheAddressOfAnUnlockedBlock) {
    qmm_test::SetMoveOnLock(true);
    QmmHandle h = _QMM_GlobalAlloc(GHND, 32, QMM_HERE);
    CLockAccessorEx lock(h, 0, 0, QMM_HERE);
    auto* first = static_cast<uint8_t*>(lock.Address());
    first[0] = 42;
    // A second lock while locked keeps the address.
    void* again = _QMM_GlobalLock(h, 0, 0, QMM_HERE);
    EXPECT_EQ(again, first);
    // This undoes only the nested lock. The accessor's own lock has to go as well, since a block
    // moves only on a lock taken while its count is 0.
    _QMM_GlobalUnlock(h, 0, 0, QMM_HERE);
    lock.Unlock();
    auto* second = static_cast<uint8_t*>(lock.Lock(h, 0, 0, QMM_HERE));
    EXPECT_NE(second, first);
    // The byte written at the old address shows that the contents moved along.
    EXPECT_EQ(second[0], 42);
}

TEST_F(MemoryTest, LockAccessorExRelocksAndUnlocksOnDestruction) {
    QmmHandle a = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    QmmHandle b = _QMM_GlobalAlloc(GHND, 8, QMM_HERE);
    {
        CLockAccessorEx lock(a, 4, 4, QMM_HERE);
        EXPECT_EQ(a->GetLockCount(), 1u);
        // Locking another handle through the same accessor first releases the one it holds, so a
        // drops to 0 as b rises to 1.
        lock.Lock(b, 0, 0, QMM_HERE);
        EXPECT_EQ(a->GetLockCount(), 0u);
        EXPECT_EQ(b->GetLockCount(), 1u);
    }
    EXPECT_EQ(b->GetLockCount(), 0u);
}

TEST_F(MemoryTest, GlobalHandlesRoundTripThroughTheManager) {
    // Six bytes hold the five letters and the terminating NUL.
    HGLOBAL g = GlobalAlloc(GHND, 6);
    std::memcpy(GlobalLock(g), "hello", 6);
    GlobalUnlock(g);

    // A copy stays valid after the global memory is gone.
    QmmHandle copy = _QMM_CopyToManager(g, false, QMM_HERE);
    // A wrap shares the memory and owns the handle until it is given back.
    QmmHandle wrap = _QMM_AttachWinHandleEX(g, false, eQmmMethodZeroed, QMM_HERE);
    {
        void* p = nullptr;
        CLockAccessor lock(wrap, p, 0, 0, QMM_HERE);
        static_cast<char*>(p)[0] = 'j';
    }
    // The second reference keeps the block object alive past the detach, so that dropping it later
    // can show that it no longer frees g.
    QmmHandle keep = wrap;
    HGLOBAL back = _QMM_DetachWinHandle(wrap, QMM_HERE);
    EXPECT_EQ(back, g);
    // The letter written through the wrap is seen in g itself, while the copy further down still
    // holds the original text.
    EXPECT_EQ(static_cast<char*>(GlobalLock(g))[0], 'j');
    GlobalUnlock(g);
    keep = QMM_NULL;  // the block goes; the handle stays the caller's
    EXPECT_EQ(GlobalSize(g), 6u);
    GlobalFree(g);

    {
        void* p = nullptr;
        CLockAccessor lock(copy, p, 0, 0, QMM_HERE);
        EXPECT_STREQ(static_cast<char*>(p), "hello");
    }
    // The memory leaves the manager as a plain global handle, which the caller must now free; the
    // manager's handle is emptied.
    HGLOBAL detached = _QMM_DetachFromManager(copy, QMM_HERE);
    EXPECT_EQ(copy, QMM_NULL);
    EXPECT_EQ(GlobalSize(detached), 6u);
    EXPECT_STREQ(static_cast<char*>(GlobalLock(detached)), "hello");
    GlobalUnlock(detached);
    GlobalFree(detached);
}

TEST_F(MemoryTest, AttachedBlockWithoutDetachFreesTheGlobalHandle) {
    HGLOBAL g = GlobalAlloc(GHND, 100);
    QmmHandle wrap = _QMM_AttachWinHandleEX(g, false, eQmmMethodWinHandle, QMM_HERE);
    EXPECT_EQ(_QMM_GlobalSize(wrap), 100u);
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), m_nGlobals + 1);
    // With no detach, the last reference takes the global handle with it, so g must not be freed
    // again here.
    wrap = QMM_NULL;
    EXPECT_EQ(qmm_test::LiveGlobalHandles(), m_nGlobals);
}

TEST_F(MemoryTest, BinPtrHandsBlocksToTheCallersHandle) {
    QmmHandle target;
    // The pointer object is bound to target, so Set stores the block in the caller's variable.
    CQmmBinPtr ptr(target);
    QmmHandle block = _QMM_GlobalAlloc(GHND, 4, QMM_HERE);
    ptr.Set(block);
    EXPECT_EQ(target.Get(), block.Get());
    CQmmBinPtr none;
    none.Set(block);  // no handle: nothing happens
    EXPECT_FALSE(none.HasHandle());
}

TEST_F(MemoryTest, QueryInterfaceAnswersOnlyKnownIdentifiers) {
    QmmHandle h = _QMM_GlobalAlloc(GHND, 4, QMM_HERE);
    // A non-null start value shows that a failed query really writes null.
    void* out = reinterpret_cast<void*>(1);
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(h->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(h.Get()));
    // The successful query added a reference; without this release the block would outlive h.
    h->Release();
}

}  // namespace

namespace {

TEST_F(MemoryTest, StorageCountersFollowEveryWayMemoryComesAndGoes) {
    const int64_t base = qmm_test::LiveBytes();
    // The peak restarts from the bytes live now, so earlier tests cannot raise it.
    qmm_test::ResetPeakBytes();
    QmmHandle small = _QMM_GlobalAlloc(GHND, 1000, QMM_HERE);
    // An image-sized block (on huge pages) is zeroed like any other.
    QmmHandle large = _QMM_GlobalAlloc(GHND, size_t(6) << 20, QMM_HERE);
    ASSERT_TRUE(small && large);
    {
        void* p = nullptr;
        CLockAccessor lock(large, p, 0, 0, QMM_HERE);
        const auto* bytes = static_cast<const uint8_t*>(p);
        // The first, last and middle bytes are combined with OR, so a set bit in any of them makes
        // the result non-zero.
        EXPECT_EQ(bytes[0] | bytes[(size_t(6) << 20) - 1] | bytes[size_t(3) << 20], 0);
    }
    EXPECT_EQ(qmm_test::LiveBytes() - base, 1000 + (int64_t(6) << 20));
    // The returned handle is only tested; small still names the resized block, and its 1000 bytes
    // are replaced by 3000, not added to them.
    ASSERT_TRUE(_QMM_GlobalRealloc(small, 3000, GMEM_ZEROINIT, QMM_HERE));
    EXPECT_EQ(qmm_test::LiveBytes() - base, 3000 + (int64_t(6) << 20));
    _QMM_GlobalFree(large, QMM_HERE);
    EXPECT_EQ(qmm_test::LiveBytes() - base, 3000);
    // The peak keeps the moment when both blocks were live: 3000 + 6291456 bytes.
    EXPECT_EQ(qmm_test::PeakBytes() - base, 3000 + (int64_t(6) << 20));
    // Handed over as a global handle, the memory counts until that is freed.
    HGLOBAL g = _QMM_DetachFromManager(small, QMM_HERE);
    EXPECT_EQ(qmm_test::LiveBytes() - base, 3000);
    ASSERT_TRUE(GlobalReAlloc(g, 500, 0));
    EXPECT_EQ(qmm_test::LiveBytes() - base, 500);
    GlobalFree(g);
    EXPECT_EQ(qmm_test::LiveBytes(), base);
    qmm_test::ResetPeakBytes();
    EXPECT_EQ(qmm_test::PeakBytes(), base);
}

}  // namespace

TEST_F(MemoryTest, LockedBlockHasOneOwnerForTheBlockAndItsLock) {
    {
        CLockedBlock a = CLockedBlock::Allocate(64);
        ASSERT_TRUE(a);
        EXPECT_EQ(a.Size(), 64u);
        EXPECT_EQ(a.Data()[63], 0);  // zero-filled
        EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks + 1);
        CLockedBlock b = std::move(a);  // the lock moves, it is not taken twice
        EXPECT_FALSE(a);
        EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks + 1);
        a = CLockedBlock::Allocate(8);  // assigning over a held block releases the old one first
        // Here b still holds the 64-byte block, which the move must release, leaving one block and
        // one lock.
        b = std::move(a);
        EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks + 1);
        EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks + 1);
    }
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
    EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks);

    // Detach unlocks and hands the only reference on.
    CLockedBlock c = CLockedBlock::Allocate(16);
    c.Data()[3] = 7;
    QmmHandle kept = c.Detach();
    EXPECT_FALSE(c);
    EXPECT_EQ(qmm_test::OpenLocks(), m_nLocks);
    // Building from a handle locks the block again and shares it, so both again and kept must let
    // go before the count falls.
    CLockedBlock again(kept);
    EXPECT_EQ(again.Data()[3], 7);
    again.Reset();
    kept = QMM_NULL;
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
}

TEST_F(MemoryTest, LockedBlockFailuresAre102OrEmpty) {
    // Construction from a null handle gives an empty object, whereas Lock on null throws.
    EXPECT_FALSE(CLockedBlock(nullptr));
    try {
        CLockedBlock::Lock(nullptr);
        // Reached only if the call above did not throw.
        ADD_FAILURE();
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrOutOfMemory);
    }
    qmm_test::FailAllocationAfter(1);
    try {
        CLockedBlock::Allocate(10);
        ADD_FAILURE();
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrOutOfMemory);
    }
    EXPECT_EQ(qmm_test::LiveBlocks(), m_nBlocks);
}
