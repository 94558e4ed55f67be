// FB::BrowserHost: the page's ordered task queue, drained on the browser thread.
#include "FB/BrowserHost.h"

namespace FB {

BrowserHost::BrowserHost() : m_mainThread(std::this_thread::get_id()) {}

BrowserHost::~BrowserHost() = default;

bool BrowserHost::ScheduleOnMainThread(std::function<void()> task, bool isRelease) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_shutDown) return false;
  m_queue.push_back({std::move(task), isRelease});
  if (!m_drainPending) {
    m_drainPending = true;
    // Under the lock, so that shutdown cannot run between the check and the
    // request to the browser.
    scheduleDrain();
  }
  return true;
}

bool BrowserHost::isShutDown() const {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_shutDown;
}

void BrowserHost::drainQueue() {
  std::deque<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    tasks.swap(m_queue);
    m_drainPending = false;
  }
  for (auto& t : tasks) {
    if (isShutDown()) break;  // a task may have ended the page
    try {
      t.run();
    } catch (...) {
      // A failing listener does not stop the ones after it.
    }
    t.run = nullptr;  // release what the task held, on this thread, in order
  }
}

void BrowserHost::DoDeferredRelease() {
  if (!isMainThread()) return;
  std::deque<Task> releases;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (it->isRelease) {
        releases.push_back(std::move(*it));
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : releases) r.run();
}

void BrowserHost::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_shutDown = true;
    dropped.swap(m_queue);
  }
  // The dropped tasks are destroyed here, outside the lock.
}

}  // namespace FB
