// A TWAIN 2 application written to the standard alone, as a test fixture: it
// calls DSM_Entry with the standard's triplets, handles memory only through
// the manager's entry points, hears its events through a callback and runs
// no message loop. Each test runs under our manager and under the same
// manager built with memory of its own (as a standard manager on Linux has
// it), where every handle of the wrong kind would be caught.
//
//   LoadManager               dlopen the case's libTWAIN_32.so, find DSM_Entry
//   Manager, Source           DSM_Entry to the manager or the open source
//   ClearHeard, Heard         the callback's events
//   ExpectOwnMemoryClean      with memory of its own: no foreign handle was
//                             met and no block is left
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <twain.h>

namespace twaintest {

inline std::string BinaryDir() {
  const char* dir = std::getenv("TESSIVANE_BINARY_DIR");
  return dir ? dir : TESSIVANE_BINARY_DIR;
}

struct ManagerCase {
  const char* name;
  const char* folder;  // below the build's lib/
  bool ownMemory;
};
// Test lists name the case, not its bytes.
inline void PrintTo(const ManagerCase& c, std::ostream* out) { *out << c.name; }

// The events the callback heard.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TW_UINT16> heard;
};

inline Events& HeardEvents() {
  static Events events;
  return events;
}

inline TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF) {
  Events& e = HeardEvents();
  std::lock_guard<std::mutex> hold(e.lock);
  e.heard.push_back(msg);
  e.changed.notify_all();
  return TWRC_SUCCESS;
}

class Application : public ::testing::TestWithParam<ManagerCase> {
 protected:
  void LoadManager() {
    std::string folder = BinaryDir() + "/lib/" + GetParam().folder;
    module_ = dlopen((folder + "/libTWAIN_32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(module_, "DSM_Entry"));
    ASSERT_NE(entry_, nullptr);
    ClearHeard();
  }

  void UnloadManager() {
    if (module_) dlclose(module_);
    module_ = nullptr;
    entry_ = nullptr;
  }

  TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, nullptr, DG_CONTROL, dat, msg, data);
  }
  TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, &source_, dg, dat, msg, data);
  }

  void ClearHeard() {
    std::lock_guard<std::mutex> hold(HeardEvents().lock);
    HeardEvents().heard.clear();
  }

  // Waits for the callback to hear a message; false after a generous deadline.
  bool Heard(TW_UINT16 msg, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    Events& e = HeardEvents();
    std::unique_lock<std::mutex> hold(e.lock);
    return e.changed.wait_for(hold, deadline, [&] {
      for (TW_UINT16 m : e.heard)
        if (m == msg) return true;
      return false;
    });
  }

  // Every handle either side touched was one of the manager's, and none is
  // left (a manager with memory of its own only).
  void ExpectOwnMemoryClean() {
    if (!module_ || !GetParam().ownMemory) return;
    auto foreign = reinterpret_cast<long (*)()>(dlsym(module_, "OwnMemory_ForeignHandles"));
    auto live = reinterpret_cast<long (*)()>(dlsym(module_, "OwnMemory_LiveBlocks"));
    ASSERT_TRUE(foreign && live);
    EXPECT_EQ(foreign(), 0);
    EXPECT_EQ(live(), 0);
  }

  void* module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
  TW_IDENTITY source_{};
  TW_ENTRYPOINT memory_{};
};

// Both managers, each named in the test's name.
#define TWAIN_TEST_ALL_MANAGERS(Suite)                                                                      \
  INSTANTIATE_TEST_SUITE_P(Managers, Suite,                                                                 \
                           ::testing::Values(::twaintest::ManagerCase{"ours", ".", false},                 \
                                             ::twaintest::ManagerCase{"own_memory", "own_memory_manager", \
                                                                      true}),                               \
                           [](const ::testing::TestParamInfo<::twaintest::ManagerCase>& info) {             \
                             return std::string(info.param.name);                                           \
                           })

}  // namespace twaintest
