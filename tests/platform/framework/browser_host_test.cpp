// The page's task queue: events fired from worker threads reach their
// listeners in order on the browser thread, and nothing runs after shutdown.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "FB/BrowserHost.h"
#include "FB/JSAPIAuto.h"

namespace {

// A browser whose "async call" wakes the test's main thread, which drains.
class FakeHost : public FB::BrowserHost {
 public:
  // Counts the request under the lock, so one made while the main thread is not waiting is still
  // seen by its next wait.
  void scheduleDrain() override {
    std::lock_guard<std::mutex> l(m);
    ++drainRequests;
    cv.notify_all();
  }
  // Checks done only between drains and on the calling thread, so a condition may read what the
  // drained tasks wrote without a lock.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      {
        std::unique_lock<std::mutex> l(m);
        // The 10 ms limit makes the loop look at done again even when no request comes in.
        cv.wait_for(l, std::chrono::milliseconds(10), [&] { return drainRequests > 0; });
        // Cleared before draining, so a request that arrives during the drain causes another pass.
        drainRequests = 0;
      }
      // Runs with the mutex released: a task that queues more work may end up in scheduleDrain,
      // which takes the same mutex.
      drainQueue();
    }
  }
  std::mutex m;
  std::condition_variable cv;
  int drainRequests = 0;
};

// A page function that records its calls; checks it runs on the browser thread.
class Recorder : public FB::JSObject {
 public:
  explicit Recorder(std::shared_ptr<FakeHost> h) : host(std::move(h)) {}
  FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
    EXPECT_TRUE(host->isMainThread());
    // -1 marks a call that came without arguments.
    calls.push_back(args.empty() ? -1 : args[0].convert_cast<int>());
    return {};
  }
  FB::variant GetProperty(const std::string&) override { return {}; }
  void SetProperty(const std::string&, const FB::variant&) override {}
  bool HasProperty(const std::string&) override { return false; }
  bool HasMethod(const std::string&) override { return false; }
  bool isSameObject(const FB::JSObject& o) const override { return &o == this; }
  FB::BrowserHostPtr getHost() const override { return host; }
  std::shared_ptr<FakeHost> host;
  std::vector<int> calls;
};

TEST(BrowserHostQueue, EventsFromAWorkerArriveInOrderOnTheBrowserThread) {
  auto host = std::make_shared<FakeHost>();
  auto api = std::make_shared<FB::JSAPIAuto>();
  auto viaListener = std::make_shared<Recorder>(host);
  auto viaHandler = std::make_shared<Recorder>(host);
  api->registerEventMethod("onimageacquired", viaListener);
  // A second registration of the same listener must not double its calls: 500 events are expected
  // to give 500 calls, not 1000.
  api->registerEventMethod("onimageacquired", viaListener);  // once only
  api->setEventHandler("onimageacquired", viaHandler);
  constexpr int kEvents = 500;
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) api->FireEvent("onimageacquired", {i});
    // Neither recorder is registered for this name, so a 0 after the last index would show up as
    // an extra call.
    api->FireEvent("onother", {0});
  });
  host->runUntil([&] { return viaHandler->calls.size() == kEvents; });
  worker.join();
  ASSERT_EQ(viaListener->calls.size(), size_t(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(viaListener->calls[i], i);
    EXPECT_EQ(viaHandler->calls[i], i);
  }
  api->unregisterEventMethod("onimageacquired", viaListener);
  api->FireEvent("onimageacquired", {7});
  // Waiting for the handler's 501st call proves the event was delivered, so the listener's
  // unchanged count means that it was really removed.
  host->runUntil([&] { return viaHandler->calls.size() == kEvents + 1; });
  EXPECT_EQ(viaListener->calls.size(), size_t(kEvents));
}

TEST(BrowserHostQueue, ShutdownDropsQueuedAndLaterTasks) {
  auto host = std::make_shared<FakeHost>();
  auto fn = std::make_shared<Recorder>(host);
  // The result tells whether the call was queued: true before shutdown, false after it.
  EXPECT_TRUE(fn->InvokeAsync("", {1}));
  host->shutdown();
  EXPECT_FALSE(fn->InvokeAsync("", {2}));
  host->runUntil([] { return true; });
  EXPECT_TRUE(fn->calls.empty());
}

}  // namespace

namespace {

TEST(BrowserHostQueue, DeferredReleaseRunsReleasesAheadOfEvents) {
  auto host = std::make_shared<FakeHost>();
  std::vector<std::string> ran;
  std::thread worker([&] {
    host->ScheduleOnMainThread([&] { ran.push_back("event"); });
    // The second argument marks the task as a release. It is queued last but has to run first.
    host->ScheduleOnMainThread([&] { ran.push_back("release"); }, true);
  });
  // Joining first puts both tasks in the queue before either can run, which fixes the starting
  // order.
  worker.join();
  // Runs the release and leaves the event queued; the ordinary drain below then picks that up.
  host->DoDeferredRelease();
  EXPECT_EQ(ran, std::vector<std::string>{"release"});
  host->runUntil([&] { return ran.size() == 2; });
  EXPECT_EQ(ran.back(), "event");
}

}  // namespace
