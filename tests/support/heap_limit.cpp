// Child processes with a bounded heap (see heap_limit.h).
#include "support/heap_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testsupport {
namespace {

// The process's private writable memory in bytes ("VmData"), 0 when unknown.
size_t DataBytes() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmData: %llu kB", &kb) == 1) break;
  std::fclose(f);
  return (size_t)kb * 1024;
}

}  // namespace

std::string RunWithHeapLimit(size_t bytes, const std::function<int()>& work) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return std::string("fork failed: ") + std::strerror(errno);
  if (pid == 0) {
    size_t now = DataBytes();
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = now ? now + bytes : bytes;
    if (now == 0 || setrlimit(RLIMIT_DATA, &limit) != 0) _exit(120);
    int code = work();
    std::fflush(nullptr);
    _exit(code & 0xFF);  // no exit handlers: the parent's state is not the child's to report
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended oddly";
}

}  // namespace testsupport
