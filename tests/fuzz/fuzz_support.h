// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput
// (one input, never a crash, a leak or a read outside it) and FuzzSeeds (its
// seed corpus, made by code or by Debian's tools). The same target builds in
// two ways: linked with libFuzzer under clang (the fuzz build, scripts/fuzz),
// or as a plain program that replays inputs (fuzz_replay.cpp), which the test
// suite runs over the seeds and the hostile fixtures on any compiler.
//
//   SeedFile, SeedTool      writing seeds
//   TESSIVANE_FUZZ_SEEDS    when set, the program writes its seeds to that
//                           folder and exits (both builds)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The target's seeds into `folder` (which exists); false when one could not
// be made.
bool FuzzSeeds(const std::string& folder);

// Writes bytes as the file `name` in `folder`; false on failure.
bool SeedFile(const std::string& folder, const std::string& name, const void* bytes, size_t size);
inline bool SeedFile(const std::string& folder, const std::string& name, const std::string& text) {
  return SeedFile(folder, name, text.data(), text.size());
}
inline bool SeedFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  return SeedFile(folder, name, bytes.data(), bytes.size());
}
// Runs a shell command that writes a seed (ImageMagick and the like); its
// output is dropped. False when it fails.
bool SeedTool(const std::string& command);
// Quotes a path for the shell.
std::string Quoted(const std::string& path);

}  // namespace fuzz
