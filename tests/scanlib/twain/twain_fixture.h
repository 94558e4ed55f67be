// A TWAIN session test bench: the real source manager library and the real
// virtual scanner in a scratch sources folder, profiles written by the test,
// the library's log in a scratch file and the scanner's call trace.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"

namespace twaintest {

inline std::string BinaryDir() {
  const char* dir = std::getenv("TESSIVANE_BINARY_DIR");
  return dir ? dir : TESSIVANE_BINARY_DIR;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A profile with the given ProductName and extra sections or keys.
inline std::string Profile(const std::string& name, const std::string& events = "",
                           const std::string& more = "") {
  return "[identity]\nProductName = " + name +
         "\nManufacturer = Tessivane\nVersion = 1.2\n[events]\n" + events + "\n" + more;
}

class TwainBench : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/twain-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    sources_ = root_ + "/sources";
    mkdir(sources_.c_str(), 0700);
    mkdir((root_ + "/log").c_str(), 0700);
    mkdir((root_ + "/empty").c_str(), 0700);
    dsPath_ = sources_ + "/vscan.ds";
    // A copy, not a link: a standard manager skips links in its sources folder.
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(BinaryDir() + "/lib/vscan.ds", dsPath_, copied)) << copied.message();
    setenv("TESSIVANE_WINDOWS_DIR", (BinaryDir() + "/lib").c_str(), 1);
    setenv("TESSIVANE_TWAIN_SOURCES", sources_.c_str(), 1);
    setenv("TESSIVANE_VSCAN_TRACE", (root_ + "/trace.txt").c_str(), 1);
    setenv("TESSIVANE_LOG_DIR", (root_ + "/log").c_str(), 1);
    unsetenv("TESSIVANE_TWAIN_DEFAULT_SOURCE");
    NIMBREL_Attach();
    TWAIN_LogFile(0);
    TWAIN_LogFile(2);
  }

  void TearDown() override {
    TWAIN_Shutdown();
    TWAIN_LogFile(0);
    if (dsHandle_) dlclose(dsHandle_);
    NIMBREL_Detach();
    std::string cmd = std::getenv("KEEP_TWAIN_TMP") ? "true" : "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  void WriteProfile(const std::string& file, const std::string& text) {
    std::ofstream(sources_ + "/" + file) << text;
  }

  // The log's lines without indentation and thread markers.
  std::vector<std::string> LogLines() {
    LogFlush();
    std::vector<std::string> lines;
    std::stringstream in(ReadFile(LogTarget()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("[THREAD", 0) == 0) continue;
      size_t start = line.find_first_not_of(". ");
      lines.push_back(start == std::string::npos ? "" : line.substr(start));
    }
    return lines;
  }

  std::string LogText() {
    std::string all;
    for (const std::string& l : LogLines()) all += l + "\n";
    return all;
  }

  // The lines that begin with a prefix, in order.
  std::vector<std::string> LogLinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : LogLines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  std::string Trace() { return ReadFile(root_ + "/trace.txt"); }

  // How many lines of the scanner's trace hold a text ("DAT_IMAGEMEMXFER MSG_GET").
  size_t TraceCount(const std::string& text) {
    std::stringstream in(Trace());
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  // Keeps the scanner library loaded and returns one of its functions.
  void* ScannerFunction(const char* name) {
    if (!dsHandle_) dsHandle_ = dlopen(dsPath_.c_str(), RTLD_NOW);
    return dsHandle_ ? dlsym(dsHandle_, name) : nullptr;
  }

  // Opens the manager and the default source, registers the TWAIN 2 callback
  // and enables the source without its user interface.
  void OpenAndEnable(bool registerCallback = true) {
    ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
    TW_IDENTITY any{};
    ASSERT_EQ(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any), 1);
    if (registerCallback) {
      TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&TwainEventCallback), 0, 0};
      CallSource(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb);
    }
    Enable();
  }

  // PumpMessagesUntilStateChange with a watchdog: a wait that sees no change
  // within 5 s is cancelled, so a fault fails the test instead of hanging it.
  // With a state, the wait is for leaving that state (a change that came
  // before the wait began ends it at once).
  int WaitForStateChange(int from = 0) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) TWAIN_AsynchronousCancel(1);
    });
    int result = from ? PumpMessagesUntilStateChange(from) : PumpMessagesUntilStateChange();
    done = true;
    watchdog.join();
    return result;
  }

  void Enable() {
    TwainSession& s = Session();
    s.ui = TW_USERINTERFACE{0, 0, ResolveParentWindow(nullptr)};
    ASSERT_EQ(CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &s.ui), 1);
    ASSERT_EQ(TWAIN_State(), SOURCE_ENABLED);
  }

  std::string root_, sources_, dsPath_;
  void* dsHandle_ = nullptr;
};

}  // namespace twaintest
