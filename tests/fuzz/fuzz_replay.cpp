// The plain build of a fuzz target: runs LLVMFuzzerTestOneInput once on every
// file named, or in a folder named, and prints for each its size, the time it
// took and the process's peak memory so far. A crash or a sanitizer report
// ends the run; otherwise it exits with 0.
//
//   fuzz_<name> FILE_OR_FOLDER...
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

void Collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) Collect(path + "/" + n, files);
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    size_t before = files.size();
    Collect(argv[i], files);
    if (files.size() == before) {
      std::fprintf(stderr, "%s: no input there\n", argv[i]);
      return 2;
    }
  }
  std::vector<uint8_t> bytes;
  for (const std::string& path : files) {
    if (!ReadAll(path, bytes)) {
      std::fprintf(stderr, "%s: cannot read\n", path.c_str());
      return 2;
    }
    auto start = std::chrono::steady_clock::now();
    // A block of the input's own size, so that a read past it is seen.
    std::vector<uint8_t> input(bytes);
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %zu bytes, %.1f ms, peak %ld MB\n", path.c_str(), input.size(), ms, usage.ru_maxrss / 1024);
  }
  std::printf("%zu inputs\n", files.size());
  return 0;
}
