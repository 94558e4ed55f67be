// The scan's second worker (see ScanPageWorker.h).
#include "plugin/ScanPageWorker.h"

#include <chrono>
#include <cstring>

namespace {

// How often a waiting thread serves its messages.
constexpr auto kPumpEvery = std::chrono::milliseconds(10);

bool SameRecord(const ThreadErrorRecord& a, const ThreadErrorRecord& b) {
  return a.code == b.code && std::strcmp(a.text, b.text) == 0;
}

}  // namespace

ScanPageWorker::ScanPageWorker(std::function<void()> pump) : m_pump(std::move(pump)), m_thread([this] { Run(); }) {}

ScanPageWorker::~ScanPageWorker() {
  {
    std::unique_lock<std::mutex> hold(m_mutex);
    WaitIdle(hold);
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void ScanPageWorker::WaitIdle(std::unique_lock<std::mutex>& hold) {
  while (!m_changed.wait_for(hold, kPumpEvery, [this] { return !m_busy; })) {
    if (!m_pump) continue;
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
      ThreadErrorRecord left = GetThreadErrorRecord();
      job = nullptr;  // what the job holds goes before the scan thread hears of it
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
    m_handed = false;
    AdoptThreadError(m_left);
    return m_result;
  }
  m_start = GetThreadErrorRecord();
  m_job = std::move(job);
  m_busy = true;
  m_handed = true;
  m_result = 0;
  hold.unlock();
  m_changed.notify_all();
  return 0;
}

int ScanPageWorker::Finish() {
  std::unique_lock<std::mutex> hold(m_mutex);
  WaitIdle(hold);
  if (!m_handed) return 0;
  m_handed = false;
  if (m_result != 0) {
    AdoptThreadError(m_left);
    return m_result;
  }
  if (!SameRecord(GetThreadErrorRecord(), m_start)) return 0;
  AdoptThreadError(m_left);
  return m_left.code != 0 ? -1 : 0;
}
