// Shell commands for tests that make or check fixtures with the system's
// tools (ImageMagick, netpbm, libtiff-tools, zint, zbarimg, poppler).
//
//   CommandOutput: what a command writes to standard output, and its status
//   RunCapture:    the same with standard error joined to it
//   MustRun:       RunCapture of a command that must succeed (a failure fails the test)
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace testsupport {

// Standard output of a shell command; its pclose status in *status (-1 when
// it could not be started).
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Standard output and error of a shell command together; the status as above.
inline std::string RunCapture(const std::string& command, int* status = nullptr) {
  return CommandOutput("{ " + command + " ; } 2>&1", status);
}

// RunCapture of a command that must succeed: another status fails the test,
// with the command and what it wrote.
inline std::string MustRun(const std::string& command) {
  int rc = 0;
  std::string out = RunCapture(command, &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

}  // namespace testsupport
