// Running a piece of a test in a child process whose memory may grow only by
// a set number of bytes: a reader that allocates for what a file claims
// instead of what it holds fails there, in any build.
//
//   RunWithHeapLimit   the work's exit code, or a failure text
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// Runs `work` in a forked child whose private writable memory (RLIMIT_DATA:
// the heap, blocks malloc maps, and the sanitizers' allocators alike) may
// grow by at most `bytes` over what it holds at the fork; the child exits
// with `work`'s result (0 to 255). Returns "" when the child exited with 0,
// else what happened ("exit 3", "killed by signal 6").
std::string RunWithHeapLimit(size_t bytes, const std::function<int()>& work);

}  // namespace testsupport
