// The scan's second worker (see ScanPageWorker.h).
#include "plugin/ScanPageWorker.h"

#include <chrono>
#include <cstring>

namespace {

// How often a waiting thread serves its messages.
constexpr auto kPumpEvery = std::chrono::milliseconds(10);

// Only the text up to its terminator counts, so stale bytes behind it are no difference.
bool SameRecord(const ThreadErrorRecord& a, const ThreadErrorRecord& b) {
  return a.code == b.code && std::strcmp(a.text, b.text) == 0;
}

}  // namespace

// The second stage takes the defaults: it has no pump and no further stage.
ScanPageWorker::ScanPageWorker(std::function<void()> pump, bool secondStage)
    : m_pump(std::move(pump)),
      m_next(secondStage ? std::make_unique<ScanPageWorker>() : nullptr),
      m_thread([this] { Run(); }) {}

ScanPageWorker::~ScanPageWorker() {
  {
    std::unique_lock<std::mutex> hold(m_mutex);
    WaitIdle(hold);
    // Set only once idle, so a job already handed over still runs. The second stage is destroyed
    // after the join, when no job can call Continue any more.
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void ScanPageWorker::WaitIdle(std::unique_lock<std::mutex>& hold) {
  while (!m_changed.wait_for(hold, kPumpEvery, [this] { return !m_busy; })) {
    if (!m_pump) continue;
    // The worker needs this mutex to report its job done, and the pump may run for long.
    hold.unlock();
    m_pump();
    hold.lock();
  }
}

void ScanPageWorker::Run() {
  m_threadId = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(m_mutex);
  for (;;) {
    m_changed.wait(hold, [this] { return m_stop || m_busy; });
    if (m_busy) {
      Job job = std::move(m_job);
      m_job = nullptr;
      ThreadErrorRecord start = m_start;
      hold.unlock();
      AdoptThreadError(start);
      int result = job();
      job = nullptr;  // what the job holds goes before the scan thread hears of it
      if (result != 0 && m_next) {
        // A page still in the second stage came before this one: its
        // failure, if it failed, is the one to report.
        ThreadErrorRecord ignored;
        // If page 1 fails in the second stage while page 2 fails here, page 1's result wins. When
        // Continue already returned that failure, Settle finds nothing handed and returns 0, so
        // the result stands.
        int earlier = m_next->Settle(&ignored);
        if (earlier != 0) result = earlier;
      }
      // After a failed Settle this is the earlier page's record, which Settle put on this thread.
      ThreadErrorRecord left = GetThreadErrorRecord();
      hold.lock();
      m_result = result;
      m_left = left;
      m_busy = false;
      m_changed.notify_all();
      continue;
    }
    if (m_stop) return;
  }
}

int ScanPageWorker::Hand(Job job) {
  std::unique_lock<std::mutex> hold(m_mutex);
  WaitIdle(hold);
  if (m_handed && m_result != 0) {
    // A failure is reported once; the next call would start its job.
    m_handed = false;
    AdoptThreadError(m_left);
    return m_result;
  }
  m_start = GetThreadErrorRecord();
  m_job = std::move(job);
  m_busy = true;
  m_handed = true;
  m_continued = false;
  m_result = 0;
  hold.unlock();
  m_changed.notify_all();
  return 0;
}

int ScanPageWorker::Finish() {
  std::unique_lock<std::mutex> hold(m_mutex);
  WaitIdle(hold);
  ThreadErrorRecord left{};
  if (!m_handed) {
    hold.unlock();
    return m_next ? m_next->Settle(&left) : 0;
  }
  m_handed = false;
  // The second stage needs no look here: Run settled it before storing a failure.
  if (m_result != 0) {
    AdoptThreadError(m_left);
    return m_result;
  }
  ThreadErrorRecord start = m_start;
  left = m_left;
  bool continued = m_continued;
  hold.unlock();
  if (m_next) {
    // The last page's end is in the second stage when it went on there.
    ThreadErrorRecord nextLeft{};
    int failed = m_next->Settle(&nextLeft);
    if (failed != 0) return failed;
    if (continued) left = nextLeft;
  }
  // An error the calling thread recorded since the hand-over stays: with code 0 then and 19 now,
  // 19 is kept and 0 returned.
  if (!SameRecord(GetThreadErrorRecord(), start)) return 0;
  AdoptThreadError(left);
  return left.code != 0 ? -1 : 0;
}

int ScanPageWorker::Settle(ThreadErrorRecord* left) {
  std::unique_lock<std::mutex> hold(m_mutex);
  WaitIdle(hold);
  if (!m_handed) return 0;
  m_handed = false;
  if (m_result != 0) {
    AdoptThreadError(m_left);
    return m_result;
  }
  *left = m_left;
  return 0;
}

int ScanPageWorker::Continue(Job rest) {
  if (!m_next) return rest();
  // Runs on the first stage's thread, so the second stage starts with the error record this job
  // has reached.
  int handed = m_next->Hand(std::move(rest));
  if (handed == 0) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Tells Finish to take the final record from the second stage; Hand clears it for each new
    // job.
    m_continued = true;
  }
  return handed;
}
