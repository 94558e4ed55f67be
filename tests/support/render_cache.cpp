// Renders made once per test program, keyed by their commands.

#include "support/render_cache.h"

#include <map>
#include <memory>
#include <mutex>

#include "support/scratch.h"
#include "support/shell.h"

namespace testsupport {

namespace {

// Runs each render command once and remembers the file, and for PNM the decoded page as well. Both
// public functions take the one lock and go through RenderLocked; only successes are stored, so a
// failed command is run again when next asked for.
struct Cache {
  std::mutex lock;
  std::map<std::string, std::string> files;             // command and extension -> file
  std::map<std::string, std::unique_ptr<Page>> pages;   // command -> its page
  int made = 0;
};

// Never destroyed: tests of other fixtures may still ask during exit.
Cache& TheCache() {
  static Cache& cache = *new Cache;
  return cache;
}

std::string WithOut(std::string command, const std::string& path) {
  const std::string mark = "{out}";
  // The search resumes behind the inserted path, so a path that held the mark itself could not
  // loop forever.
  for (size_t at = command.find(mark); at != std::string::npos; at = command.find(mark, at + path.size()))
    command.replace(at, mark.size(), path);
  return command;
}

// The caller must hold the lock already; taking it here would deadlock, as std::mutex is not
// recursive.
std::string RenderLocked(Cache& cache, const std::string& command, const std::string& extension) {
  const std::string key = extension + "\n" + command;
  auto it = cache.files.find(key);
  if (it != cache.files.end()) return it->second;
  // The number rises even when the render fails, so a retry never meets a half-written file.
  const std::string path = ProcessScratchDir("renders") + "/render-" + std::to_string(++cache.made) + extension;
  int status = 0;
  const std::string output = RunCapture(WithOut(command, path), &status);
  if (status != 0) {
    ADD_FAILURE() << "the render failed: " << WithOut(command, path) << "\n" << output;
    return std::string();
  }
  cache.files.emplace(key, path);
  return path;
}

}  // namespace

std::string RenderedFile(const std::string& command, const std::string& extension) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  return RenderLocked(cache, command, extension);
}

const Page* RenderedPnm(const std::string& command) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto it = cache.pages.find(command);
  if (it != cache.pages.end()) return it->second.get();
  const std::string path = RenderLocked(cache, command, ".pnm");
  auto page = std::make_unique<Page>();
  // An unreadable file is not kept as a page, but its path stays cached: a later ask reads it
  // again without running the command.
  if (path.empty() || !ReadPnm(path, page.get())) return nullptr;
  return cache.pages.emplace(command, std::move(page)).first->second.get();
}

}  // namespace testsupport
