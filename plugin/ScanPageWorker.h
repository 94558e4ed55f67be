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
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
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
  explicit ScanPageWorker(std::function<void()> pump = nullptr);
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
  // The worker's thread.
  DWORD ThreadId() const { return m_threadId.load(); }

 private:
  void Run();
  // Waits until no job runs, pumping on the way. Lock held.
  void WaitIdle(std::unique_lock<std::mutex>& hold);

  std::function<void()> m_pump;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Job m_job;
  bool m_busy = false;
  bool m_stop = false;
  bool m_handed = false;           // a job was handed over and not yet finished with
  int m_result = 0;                // of the last job
  ThreadErrorRecord m_start{};     // the scan thread's record at the hand-over
  ThreadErrorRecord m_left{};      // the record the last job left
  std::atomic<DWORD> m_threadId{0};
  std::thread m_thread;
};
