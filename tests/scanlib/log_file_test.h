// Test helper: attaches the library and sends its log to a file in a private
// scratch folder, so a test can read exactly what was logged.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/log.h"

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/scanlib-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv("TESSIVANE_LOG_DIR", folder, 1);
    // A private runtime folder of the test's own, where no viewer listens.
    runtime_ = folder_ + "/run";
    mkdir(runtime_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    NIMBREL_Attach();
    LogSetLevel(0);  // a file left open by an earlier test is closed
    LogSetLevel(level_);
    path_ = folder_ + "/nimbrel.log";
  }

  void TearDown() override {
    LogSetLevel(0);
    while (LibraryAttachCount() > 0) NIMBREL_Detach();
    std::string remove = "rm -rf '" + folder_ + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
    unsetenv("TESSIVANE_LOG_DIR");
    unsetenv("XDG_RUNTIME_DIR");
  }

  // Everything logged so far; `flush` first writes the pending buffer.
  std::string Logged(bool flush = true) {
    if (flush) LogFlush();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What was logged after a mark taken with Logged().size().
  std::string LoggedSince(size_t mark) {
    std::string all = Logged();
    return mark < all.size() ? all.substr(mark) : std::string();
  }

  int level_ = 1;
  std::string folder_;
  std::string runtime_;
  std::string path_;
};
