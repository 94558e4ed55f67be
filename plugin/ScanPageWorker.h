// The scan's second worker: a page the scan thread has transferred and
// straightened is finished here (the image engine or the depth, barcodes,
// the image object, its deliverables and its event), while the scan thread
// already transfers and straightens the next page.
//
// Pages are finished one at a time and in the order handed over; at most one
// waits, since handing over a page first waits for the one before. The
// error record travels with the pages: a job starts with the record the scan
// thread had when it handed the page over, and a job that failed (or the
// last one, which may leave an error recorded) hands its record back to the
// scan thread, so the scan ends and reports exactly as if each page had been
// finished on the scan thread before the next was transferred.
//
// With a second stage, a job may hand the rest of its page on (Continue) to
// a thread of the stage's own and take the next page meanwhile: pages still
// leave each stage in order, one at a time. A failure in the second stage
// reaches the scan thread at the first stage's next hand-over on, or at the
// end; it comes before any failure of a later page in the first stage, so
// the scan stops with the earliest failed page's error, as before.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "scanlib/errors.h"

class ScanPageWorker {
 public:
  // A page's finishing: 0 when it went through, else the scan stops.
  using Job = std::function<int()>;

  // pump runs on the waiting thread every few milliseconds while it waits
  // for a page (the scan thread serves its messages, as it does while it
  // waits for the page to take an image).
  // secondStage: jobs may hand the rest of their page on with Continue.
  explicit ScanPageWorker(std::function<void()> pump = nullptr, bool secondStage = false);
  // Waits for the page in hand and stops the thread.
  ~ScanPageWorker();
  ScanPageWorker(const ScanPageWorker&) = delete;
  ScanPageWorker& operator=(const ScanPageWorker&) = delete;

  // Waits for the page before. When that one failed, returns its result
  // (the job is not taken: the caller frees its page) with its error record
  // put on the calling thread; else starts the job and returns 0.
  int Hand(Job job);
  // Waits for the last page: its result when it failed (its record put on
  // the calling thread); else, when the calling thread recorded nothing
  // since the hand-over, the record the job left is put on it and -1 is
  // returned for an error left recorded, 0 otherwise.
  int Finish();
  // From inside a job: hands the rest of its page to the second stage once
  // the page before has left it. When that one failed, returns its result
  // with its record put on the calling thread (rest is not taken: the job
  // frees its page and returns that result); else 0. Without a second stage
  // rest runs here, and its result is returned.
  int Continue(Job rest);
  // The worker's thread.
  DWORD ThreadId() const { return m_threadId.load(); }

 private:
  void Run();
  // Waits until the last job handed over has run: its result when it failed
  // (its record put on the calling thread), else 0 with *left the record it
  // left. Either way the job counts as reported.
  int Settle(ThreadErrorRecord* left);
  // Waits until no job runs, pumping on the way. Lock held.
  void WaitIdle(std::unique_lock<std::mutex>& hold);

  std::function<void()> m_pump;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Job m_job;
  bool m_busy = false;
  bool m_stop = false;
  bool m_handed = false;           // a job was handed over and not yet finished with
  bool m_continued = false;        // the last job handed the rest of its page on
  int m_result = 0;                // of the last job
  ThreadErrorRecord m_start{};     // the scan thread's record at the hand-over
  ThreadErrorRecord m_left{};      // the record the last job left
  std::atomic<DWORD> m_threadId{0};
  std::unique_ptr<ScanPageWorker> m_next;  // the second stage
  std::thread m_thread;                    // last: it starts once the rest is made
};
