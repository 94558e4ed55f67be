// Per-user private folders for the log file and the log viewer's socket.
#include "scanlib/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// lstat judges a link as a link, so a link to a good folder fails the folder test. Mode 0700
// passes; 0750 fails because 0750 & 077 leaves 050.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path, bool mustBePrivate) {
  if (path.empty()) return false;
  // Create each missing component; only those this call creates get 0700.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (mustBePrivate) return IsPrivateFolder(path);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LogFolderSetting() {
  if (const char* dir = std::getenv("TESSIVANE_LOG_DIR"); dir && *dir) return dir;
  // A relative value is passed over, and the next variable is tried.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return std::string(state) + "/tessivane";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::string(home) + "/.local/state/tessivane";
  return {};
}

std::string PrivateRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    std::string folder = runtime;
    // This folder is checked but not created, and an unfit one gives an empty result instead of
    // falling back to /tmp.
    return IsPrivateFolder(folder) ? folder : std::string();
  }
  std::string folder = "/tmp/tessivane-" + std::to_string(geteuid());
  return EnsurePrivateFolder(folder, true) ? folder : std::string();
}
