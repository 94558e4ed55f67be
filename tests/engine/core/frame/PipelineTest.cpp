// The pipeline's order, sides, progress and first-failure stop, with a
// recording observer in place of the wrappers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Pipeline.h"

namespace {

// Runs the pipeline with Observe in place of the step wrappers: it checks that the current side
// matches the front flag, logs the step as name:F or name:B in a Record, and returns the status
// that decides whether the run goes on. The tests then read the log, the progress counter and the
// collected percentages. The observer is global state, so the fixture installs it before each test
// and removes it afterwards.
struct Record {
    std::vector<std::string> calls;
    int failStep = -1, failFront = -1;
    EngineStatus failCode = 0;
};

EngineStatus Observe(int32_t step, int32_t front, EngineStatus (*)(int32_t), void* user) {
    auto* r = static_cast<Record*>(user);
    int32_t side = -1;
    Attr_GetCurrentSide(0, &side);
    EXPECT_EQ(side, front);
    r->calls.push_back(std::string(Pipeline_StepName(step)) + (front ? ":F" : ":B"));
    if (step == r->failStep && front == r->failFront) return r->failCode;
    return 0;
}

void Collect(int32_t percent, void* user) { static_cast<std::vector<int>*>(user)->push_back(percent); }

struct PipelineTest : ::testing::Test {
    Record record;
    std::vector<int> percents;
    void SetUp() override {
        Attr_ClearAll();
        Pipeline_SetObserver(Observe, &record);
    }
    void TearDown() override {
        // Removed first, since the observer's user pointer refers to this fixture's record.
        Pipeline_SetObserver(nullptr, nullptr);
        Attr_FreeAll();
        Attr_ClearAll();
    }
};

TEST_F(PipelineTest, SimplexRunsAllStepsInOrderWithIncreasingProgressTo100) {
    int32_t counter = 1;
    ASSERT_EQ(Pipeline_Run(0, 36, 0, &counter, Collect, &percents), 0);
    ASSERT_EQ(record.calls.size(), 23u);
    EXPECT_EQ(record.calls.front(), "CDumpImg_ProcessProc:F");
    EXPECT_EQ(record.calls[4], "CSkwDet_ProcessProc:F");
    EXPECT_EQ(record.calls[12], "CBinarize_ProcessProc:F");
    EXPECT_EQ(record.calls.back(), "CMergeFB_ProcessProc:F");
    ASSERT_GE(percents.size(), 5u);
    // Each value is counter * 100 / 36 rounded down: 2 gives 5, 5 gives 13, and skew detection
    // then moves the counter by 9 to 14, which gives 38.
    EXPECT_EQ(std::vector<int>(percents.begin(), percents.begin() + 5), (std::vector<int>{5, 8, 11, 13, 38}));
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    // Page processing advances twice after the pipeline: 36 in all.
    EXPECT_EQ(counter, 34);
    int32_t stored = 0;
    EXPECT_EQ(Attr_GetInt(0, "CSkwDet.ProgressCount.Int", ATTR_PROPERTY, &stored), 0);
    // The count stored for skew detection is the one before that jump.
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(Attr_GetInt(0, "CSkwDet.ProgressMaxCount.Int", ATTR_PROPERTY, &stored), 0);
    EXPECT_EQ(stored, 36);
}

TEST_F(PipelineTest, DuplexAndPreviewCountsMatchTheirTotals) {
    struct Case { int preview, duplex, total, calls, endCounter; };
    // Duplex doubles the calls, 23 to 46 and 5 to 10; the counter ends two short of each total.
    for (Case c : {Case{0, 1, 43, 46, 41}, Case{1, 0, 14, 5, 12}, Case{1, 1, 19, 10, 17}}) {
        record.calls.clear();
        int32_t counter = 1;
        ASSERT_EQ(Pipeline_Run(c.preview, c.total, c.duplex, &counter, nullptr, nullptr), 0);
        EXPECT_EQ(static_cast<int>(record.calls.size()), c.calls);
        EXPECT_EQ(counter, c.endCounter);
        if (c.duplex) {
            EXPECT_EQ(record.calls[0], "CDumpImg_ProcessProc:F");
            EXPECT_EQ(record.calls[1], "CDumpImg_ProcessProc:B");
        }
    }
}

TEST_F(PipelineTest, BackSideFailureEndsThePipelineBeforeTheNextStep) {
    record.failStep = 9;   // CBarcode
    record.failFront = 0;
    record.failCode = -57;
    int32_t counter = 1;
    EXPECT_EQ(Pipeline_Run(0, 43, 1, &counter, nullptr, nullptr), -57);
    // Nothing is logged after the failing call; the front call before it returned 0, because step
    // and side must both match.
    EXPECT_EQ(record.calls.back(), "CBarcode_ProcessProc:B");
    EXPECT_EQ(record.calls[record.calls.size() - 2], "CBarcode_ProcessProc:F");
}

TEST_F(PipelineTest, RealWrappersWithModulesOffLeaveThePageAsItIs) {
    Pipeline_SetObserver(nullptr, nullptr);
    int32_t counter = 1;
    EXPECT_EQ(Pipeline_Run(0, 36, 0, &counter, nullptr, nullptr), 0);
    // Steps whose modules are off still advance the counter.
    EXPECT_EQ(counter, 34);
}

}  // namespace
