/*
 * Checks how CStatusControl turns nested steps and values into a percentage, and when it calls
 * back to its host. The fixture installs a fake clock and clears the recorder before each of its
 * tests, Wire attaches the recorder's two callbacks to a root, and the tests move the clock past
 * the tick gate. A control built over a parent takes the parent's current step as its own range
 * and advances the parent by one step when destroyed, so the children here live in inner blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/progress/StatusControl.h"
#include "platform/errors/QuorErrors.h"
#include "platform/render/Timer.h"

namespace {

// The callbacks are plain function pointers that receive only the control, so what they record and
// answer is static and has to be reset between tests.
struct SRecorder {
    static inline std::vector<int32_t> positions;
    static inline int queries = 0;
    static inline int32_t progressAnswer = 0;
    static inline int32_t cancelAnswer = 0;
    static int32_t Progress(CStatusControl* c) {
        // Reads the stored position, so comparing the recorded value also checks that m_nPosition
        // is updated before the callback runs.
        positions.push_back(c->m_nPosition);
        return progressAnswer;
    }
    static int32_t Query(CStatusControl*) {
        ++queries;
        return cancelAnswer;
    }
    static void Reset() {
        positions.clear();
        queries = 0;
        progressAnswer = 0;
        cancelAnswer = 0;
    }
};

class StatusControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer_test::UseFakeClock(1000.0);
        SRecorder::Reset();
    }
    void TearDown() override { timer_test::UseRealClock(); }

    // A root wired to the recorder, as the host fills the request's control.
    static void Wire(CStatusControl& c) {
        c.m_pfnProgress = &SRecorder::Progress;
        c.m_pfnQueryCancel = &SRecorder::Query;
    }
    // A quarter second is above the 0.2 second gate, so the next SetProgress is not dropped.
    static void Later() { timer_test::AdvanceFakeClock(0.25); }
};

TEST_F(StatusControlTest, RootSpansAPercentage) {
    CStatusControl root;
    EXPECT_EQ(root.m_pParent, &root);
    EXPECT_EQ(root.m_nRange, 100);
    EXPECT_EQ(root.m_nTotal, 100);
    root.SetTotal(8);
    // Writing the value directly bypasses the gate and the callbacks; GetPosition then gives 2 *
    // 100 / 8 = 25.
    root.m_nValue = 2;
    EXPECT_EQ(root.GetPosition(), 25);
}

// A host that fills its control before the library builds a root over it
// keeps its words at 4 and 80; the words at 0 and 68 are cleared, and a child
// carries all four.
TEST_F(StatusControlTest, RootLeavesTheHostWordsAtFourAndEighty) {
    alignas(CStatusControl) unsigned char storage[sizeof(CStatusControl)];
    // With this fill, a word the constructor skips still reads 0xA5A5A5A5, while a cleared one
    // reads 0.
    std::memset(storage, 0xA5, sizeof storage);
    auto* root = new (storage) CStatusControl(nullptr);
    EXPECT_EQ(root->m_dwHost1, 0u);
    EXPECT_EQ(root->m_dwHost2, 0xA5A5A5A5u);
    EXPECT_EQ(root->m_dwHost3, 0u);
    EXPECT_EQ(root->m_dwHost4, 0xA5A5A5A5u);
    root->m_dwHost1 = 11;
    root->m_dwHost3 = 33;
    {
        CStatusControl child(root);
        EXPECT_EQ(child.m_dwHost1, 11u);
        EXPECT_EQ(child.m_dwHost2, 0xA5A5A5A5u);
        EXPECT_EQ(child.m_dwHost3, 33u);
        EXPECT_EQ(child.m_dwHost4, 0xA5A5A5A5u);
    }
    root->~CStatusControl();
}

TEST_F(StatusControlTest, WorkedExampleOfNestedRanges) {
    CStatusControl root;
    Wire(root);
    root.SetStepCount(4);
    EXPECT_DOUBLE_EQ(root.m_dStepSize, 25.0);
    root.SetStep(2);
    EXPECT_EQ(root.m_nStepBase, 50);
    root.SetTotal(10);
    // Step 2 of 4 covers 50 to 75, so 5 of 10 gives 50 + 5 * 25 / 10 = 62.5, cut to 62.
    EXPECT_EQ(root.SetProgress(5), 0);
    EXPECT_EQ(root.m_nPosition, 62);
    {
        CStatusControl child(&root);
        EXPECT_EQ(root.m_pChild, &child);
        EXPECT_EQ(child.m_nRange, 25);
        EXPECT_EQ(child.m_nStepBase, 50);
        EXPECT_EQ(child.m_pfnProgress, &SRecorder::Progress);
        child.SetTotal(200);
        Later();
        child.SetProgress(100);
        EXPECT_EQ(child.m_nPosition, 62);
        {
            CStatusControl grandchild(&child);
            EXPECT_LE(grandchild.m_nStepBase + grandchild.m_nRange, child.m_nStepBase + child.m_nRange);
        }
        EXPECT_EQ(child.m_nStep, 1);
    }
    // The child's destructor has detached it, moved the root from step 2 to 3 and set the value
    // back to 0 for the new step.
    EXPECT_EQ(root.m_pChild, nullptr);
    EXPECT_EQ(root.m_nStep, 3);
    EXPECT_EQ(root.m_nStepBase, 75);
    EXPECT_EQ(root.m_nValue, 0);
}

TEST_F(StatusControlTest, ThreeStepsStartAtTruncatedThirds) {
    CStatusControl root;
    root.SetStepCount(3);
    // The base is k * 33.33 cut to a whole number: 66.67 gives 66, not 67.
    const int expected[] = {0, 33, 66};
    for (int k = 0; k < 3; ++k) {
        root.SetStep(k);
        EXPECT_EQ(root.m_nStepBase, expected[k]);
        root.SetTotal(1);
        root.m_nValue = 1;
        EXPECT_LE(root.GetPosition() - root.m_nStepBase, 33);
    }
}

TEST_F(StatusControlTest, TicksAreGatedAtOneFifthOfASecond) {
    CStatusControl root;
    Wire(root);
    root.SetTotal(100);
    root.SetProgress(10);  // the first tick always passes
    ASSERT_EQ(SRecorder::positions.size(), 1u);
    timer_test::AdvanceFakeClock(0.1);
    root.SetProgress(20);  // dropped: too soon, nothing stored
    EXPECT_EQ(root.m_nValue, 10);
    EXPECT_EQ(root.m_nPosition, 10);
    EXPECT_EQ(SRecorder::positions.size(), 1u);
    EXPECT_EQ(SRecorder::queries, 0);
    timer_test::AdvanceFakeClock(0.1);
    // The dropped tick did not restart the interval: the 0.2 seconds count from the tick at 10, so
    // this one passes.
    root.SetProgress(30);
    ASSERT_EQ(SRecorder::positions.size(), 2u);
    EXPECT_EQ(SRecorder::positions.back(), 30);
}

TEST_F(StatusControlTest, UnchangedPositionAsksOnlyTheCancelQuery) {
    CStatusControl root;
    Wire(root);
    root.SetTotal(1000);
    root.SetProgress(5);  // position 0, unchanged from the start
    EXPECT_TRUE(SRecorder::positions.empty());
    EXPECT_EQ(SRecorder::queries, 1);
    SRecorder::cancelAnswer = 7;
    Later();
    // The query's 7 comes back as 1, whereas the progress callback's answer is returned unchanged,
    // as the 5 in the next test shows.
    EXPECT_EQ(root.SetProgress(6), 1);
}

TEST_F(StatusControlTest, ProgressAnswerCancelsUnlessIgnored) {
    CStatusControl root;
    Wire(root);
    SRecorder::progressAnswer = 5;
    root.SetProgress(50);
    EXPECT_EQ(SRecorder::positions.size(), 1u);
    Later();
    EXPECT_EQ(root.SetProgress(60), 5);
    root.m_bIgnoreCancel = 1;
    Later();
    EXPECT_EQ(root.SetProgress(70), 0);
    EXPECT_EQ(SRecorder::positions.size(), 3u);  // still reported
    SRecorder::cancelAnswer = 1;
    Later();
    EXPECT_EQ(root.SetProgress(70), 0);  // unchanged position, cancel ignored
}

TEST_F(StatusControlTest, WithoutReportingNoCallbackAndNoRecompute) {
    CStatusControl root;
    Wire(root);
    // Turning reports off leaves the stored position at 0, but the host is still asked about
    // cancelling.
    root.m_bReport = 0;
    root.SetProgress(50);
    EXPECT_TRUE(SRecorder::positions.empty());
    EXPECT_EQ(root.m_nPosition, 0);
    EXPECT_EQ(SRecorder::queries, 1);
}

TEST_F(StatusControlTest, LibraryBuiltRootNeverCancels) {
    CStatusControl root;
    for (int i = 0; i < 5; ++i) {
        Later();
        EXPECT_EQ(root.SetProgress(i * 10), 0);
    }
}

TEST_F(StatusControlTest, CancelEndsWithUserAbort) {
    CStatusControl root;
    Wire(root);
    SRecorder::progressAnswer = 1;
    try {
        // The child inherits the root's callbacks, so the answer 1 reaches TickOrAbort, which
        // turns it into the exception.
        CStatusControl child(&root);
        child.SetTotal(10);
        TickOrAbort(child, 5);
        FAIL() << "no abort";
    } catch (const CQException& e) {
        EXPECT_EQ(e.GetCode(), eErrUserAbort);
    }
    EXPECT_EQ(root.m_pChild, nullptr);  // the child was unwound
}

TEST_F(StatusControlTest, StepCountBelowOneMeansOneStep) {
    CStatusControl root;
    EXPECT_EQ(root.SetStepCount(0), 1);
    EXPECT_DOUBLE_EQ(root.m_dStepSize, 100.0);
}

TEST_F(StatusControlTest, TotalZeroGivesPositionZero) {
    CStatusControl root;
    // The marker 40 shows that GetPosition only computes: it returns 0 for a zero total and leaves
    // m_nPosition alone.
    root.m_nPosition = 40;
    root.SetTotal(0);
    EXPECT_EQ(root.GetPosition(), 0);
    EXPECT_EQ(root.m_nPosition, 40);
}

TEST(TimerTest, RealClockIsFarFromZeroAndMonotonic) {
    timer_test::UseRealClock();
    const double a = GetTimer(nullptr);
    const double b = GetTimer(nullptr);
    EXPECT_GT(a, 1000.0);
    EXPECT_GE(b, a);
}

}  // namespace
