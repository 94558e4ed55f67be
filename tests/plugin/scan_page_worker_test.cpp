// The scan's page worker: pages finished in order on a thread of its own,
// one at a time (with a second stage, in order on each stage), and the error
// record carried to and fro as if every page had been finished on the scan
// thread before the next was handed over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/ScanPageWorker.h"
#include "scanlib/errors.h"

namespace {

std::string ErrorText() { return GetThreadErrorRecord().text; }

TEST(ScanPageWorker, FinishesPagesInOrderOneAtATimeOnItsOwnThread) {
  std::vector<int> done;
  std::atomic<int> running{0};
  bool overlapped = false, elsewhere = true;
  DWORD caller = GetCurrentThreadId();
  {
    ScanPageWorker worker;
    for (int page = 0; page < 20; ++page) {
      ASSERT_EQ(worker.Hand([&, page] {
        overlapped = overlapped || ++running > 1;
        elsewhere = elsewhere && GetCurrentThreadId() != caller;
        std::this_thread::sleep_for(std::chrono::milliseconds(page % 3));
        done.push_back(page);  // read only after Finish
        --running;
        return 0;
      }), 0);
    }
    EXPECT_EQ(worker.Finish(), 0);
    EXPECT_EQ(done.size(), 20u);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(done[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(elsewhere);
}

// A page that fails stops the scan at the next hand-over (whose page is not
// taken) or at the end, with the failed page's error on the scan thread.
TEST(ScanPageWorker, AFailedPageIsReportedOnceWithItsErrorOnTheScanThread) {
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd ? "found at the end" : "found at the next page");
    ClearThreadError();
    ScanPageWorker worker;
    ASSERT_EQ(worker.Hand([] {
      RecordError(kErrFailure, "the page failed");
      return 1;
    }), 0);
    bool ran = false;
    int result = atEnd ? worker.Finish() : worker.Hand([&] {
      ran = true;
      return 0;
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(TWAIN_LastErrorCode(), kErrFailure);
    EXPECT_NE(ErrorText().find("the page failed"), std::string::npos);
    EXPECT_EQ(worker.Finish(), 0);  // reported once
  }
  ClearThreadError();
}

// A page starts with the record the scan thread had when it handed it over;
// what the last page leaves recorded fails the batch (-1) when the scan
// thread recorded nothing since, and is dropped when it did.
TEST(ScanPageWorker, ThePageStartsWithTheScanThreadsRecordAndTheLastOneLeavesItsOwn) {
  ClearThreadError();
  RecordError(kErrMemory, "left by the transfer");
  int seen = -1;
  {
    ScanPageWorker worker;
    ASSERT_EQ(worker.Hand([&] {
      seen = TWAIN_LastErrorCode();
      ClearThreadError();  // as the patch-code search clears it
      return 0;
    }), 0);
    EXPECT_EQ(worker.Finish(), 0);
    EXPECT_EQ(seen, kErrMemory);
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  }
  for (bool scanRecords : {false, true}) {
    SCOPED_TRACE(scanRecords ? "the scan thread recorded since" : "nothing recorded since");
    ClearThreadError();
    ScanPageWorker worker;
    ASSERT_EQ(worker.Hand([] {
      RecordError(kErrFailure, "left by the page");
      return 0;
    }), 0);
    if (scanRecords) RecordError(kErrMemory, "the next transfer");
    EXPECT_EQ(worker.Finish(), scanRecords ? 0 : -1);
    EXPECT_EQ(TWAIN_LastErrorCode(), scanRecords ? kErrMemory : kErrFailure);
  }
  ClearThreadError();
}

// Waits (with a generous deadline) until flag is set.
bool WaitFor(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

// With a second stage each page's rest runs there, in order and one at a
// time, while the first stage already takes the next page.
TEST(ScanPageWorker, TheSecondStageTakesEachPagesRestInOrderWhileTheFirstTakesTheNext) {
  std::vector<int> first, second;
  std::atomic<bool> nextStarted{false};
  bool overlapped = false;
  std::atomic<int> inSecond{0};
  bool twoAtOnce = false;
  {
    ScanPageWorker worker(nullptr, true);
    for (int page = 0; page < 12; ++page) {
      ASSERT_EQ(worker.Hand([&, page] {
        first.push_back(page);
        if (page == 1) nextStarted = true;
        return worker.Continue([&, page] {
          twoAtOnce = twoAtOnce || ++inSecond > 1;
          // Page 0's rest runs until page 1 has started in the first stage.
          if (page == 0) overlapped = WaitFor(nextStarted);
          std::this_thread::sleep_for(std::chrono::milliseconds(page % 3));
          second.push_back(page);
          --inSecond;
          return 0;
        });
      }), 0);
    }
    EXPECT_EQ(worker.Finish(), 0);
  }
  ASSERT_EQ(second.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(first[i], i);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(second[i], i);
  EXPECT_TRUE(overlapped);
  EXPECT_FALSE(twoAtOnce);
}

// A page that fails in the second stage stops the scan with its own error,
// once, and no later page reaches the second stage; when a later page also
// fails in the first stage, the earlier page's error is the one reported.
TEST(ScanPageWorker, TheEarliestFailedPageIsReportedOnceAcrossBothStages) {
  for (bool laterAlsoFails : {false, true}) {
    SCOPED_TRACE(laterAlsoFails ? "the next page fails in the first stage" : "only the second stage fails");
    ClearThreadError();
    ScanPageWorker worker(nullptr, true);
    std::atomic<bool> failed{false};
    std::vector<int> reached;
    auto page = [&](int n) {
      return [&, n] {
        if (n == 1) WaitFor(failed);
        if (n == 1 && laterAlsoFails) {
          RecordError(kErrMemory, "the later page failed");
          return 2;
        }
        return worker.Continue([&, n] {
          reached.push_back(n);
          if (n != 0) return 0;
          RecordError(kErrFailure, "the first page failed");
          failed = true;
          return 1;
        });
      };
    };
    int result = 0;
    for (int n = 0; n < 4 && result == 0; ++n) result = worker.Hand(page(n));
    if (result == 0) result = worker.Finish();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TWAIN_LastErrorCode(), kErrFailure);
    EXPECT_NE(ErrorText().find("the first page failed"), std::string::npos);
    EXPECT_EQ(worker.Finish(), 0);  // reported once
    EXPECT_EQ(reached, std::vector<int>{0});
  }
  ClearThreadError();
}

// What the last page leaves recorded comes from the stage it ended in.
TEST(ScanPageWorker, TheLastPageLeavesTheRecordOfTheStageItEndedIn) {
  for (bool goesOn : {true, false}) {
    SCOPED_TRACE(goesOn ? "ended in the second stage" : "ended in the first (discarded)");
    ClearThreadError();
    ScanPageWorker worker(nullptr, true);
    ASSERT_EQ(worker.Hand([&] {
      if (!goesOn) {
        RecordError(kErrMemory, "left by the first stage");
        return 0;
      }
      return worker.Continue([] {
        RecordError(kErrFailure, "left by the second stage");
        return 0;
      });
    }), 0);
    EXPECT_EQ(worker.Finish(), -1);
    EXPECT_EQ(TWAIN_LastErrorCode(), goesOn ? kErrFailure : kErrMemory);
  }
  ClearThreadError();
}

TEST(ScanPageWorker, TheWaitingThreadPumpsWhileAPageRuns) {
  std::atomic<int> pumped{0};
  std::atomic<bool> release{false};
  ScanPageWorker worker([&] { ++pumped; });
  ASSERT_EQ(worker.Hand([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }), 0);
  std::thread releaser([&] {
    while (pumped < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
  });
  EXPECT_EQ(worker.Finish(), 0);
  releaser.join();
  EXPECT_GE(pumped.load(), 3);
}

}  // namespace
