// Seed writing and the seeds switch of every fuzz target (see fuzz_support.h).
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

bool SeedFile(const std::string& folder, const std::string& name, const void* bytes, size_t size) {
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string Quoted(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool SeedTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace fuzz

// libFuzzer calls this first; the replay program does too. With
// TESSIVANE_FUZZ_SEEDS set it only writes the seeds.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("TESSIVANE_FUZZ_SEEDS");
  if (!folder || !*folder) return 0;
  bool ok = fuzz::FuzzSeeds(folder);
  if (!ok) std::fprintf(stderr, "could not make every seed in %s\n", folder);
  std::exit(ok ? 0 : 1);
}
