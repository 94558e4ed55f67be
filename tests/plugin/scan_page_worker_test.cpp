// The scan's page worker: pages finished in order on a thread of its own,
// one at a time, and the error record carried to and fro as if every page
// had been finished on the scan thread before the next was handed over.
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
