// FB::BrowserHost: the plug-in's view of the browser that embeds one page.
//
// It owns the page's single task queue: events, asynchronous script calls and
// deferred releases of script objects are queued from any thread and run on
// the browser thread in the order queued (the NPAPI host asks the browser for
// a plug-in thread call to drain it). After shutdown() (the page's plug-in
// instance is destroyed) nothing more is queued and what was queued is dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <windows.h>

#include "FB/JSObject.h"
#include "FB/variant.h"

namespace FB {

class BrowserHost : public std::enable_shared_from_this<BrowserHost> {
 public:
  BrowserHost();
  virtual ~BrowserHost();

  // Queues a task for the browser thread; false (task dropped) after shutdown.
  // A release task only releases a script object, so DoDeferredRelease may
  // run it ahead of its turn.
  bool ScheduleOnMainThread(std::function<void()> task, bool isRelease = false);
  bool isMainThread() const { return std::this_thread::get_id() == m_mainThread; }
  bool isShutDown() const;

  // The page's window object, or null when the browser has none to give.
  virtual JSObjectPtr getDOMWindow() { return nullptr; }
  // The browser's own window (the top window the page lives in), or null.
  // Browser thread.
  virtual HWND getBrowserWindow() { return nullptr; }
  // The origin of the embedding document as the browser itself knows it
  // ("https://example.com:8443"), which page script cannot change; empty when
  // the browser gives none. Browser thread.
  virtual std::string getDocumentOrigin() { return {}; }

  // Ends the page: drops queued tasks and refuses new ones, and releases the
  // browser objects the plug-in still holds. Browser thread.
  virtual void shutdown();

  // Releases now the script objects whose release is still queued (dropped
  // on another thread). Browser thread; after shutdown there are none left.
  void DoDeferredRelease();

 protected:
  // Asks the browser to call drainQueue() on its thread once, soon.
  virtual void scheduleDrain() = 0;
  // Runs the tasks queued so far, oldest first. Browser thread.
  void drainQueue();

 private:
  std::thread::id m_mainThread;
  mutable std::mutex m_queueMutex;
  struct Task {
    std::function<void()> run;
    bool isRelease;
  };
  std::deque<Task> m_queue;
  bool m_drainPending = false;
  bool m_shutDown = false;
};

}  // namespace FB
