// The registry as a per-user text store (see winreg.h for where it lives).
//
// The store is one UTF-8 text file, one line per key and per value:
//   K<TAB>ROOT\path\of\key
//   V<TAB>ROOT\path\of\key<TAB>value name<TAB>type<TAB>data as hex
// A key exists when it has a K line; values live under existing keys. Every
// call loads the file, works on the loaded copy and writes it back through a
// temporary file and a rename, holding an exclusive lock on "<store>.lock".
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>
#include <winreg.h>

#include "win32_strings.h"

namespace {

// One registry value. The name keeps the caller's spelling, while the map in Key is indexed by its
// folded form.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::string path;                    // as created
  std::map<std::string, Value> values;  // by folded name
};

using Store = std::map<std::string, Key>;  // by folded path

// Handles of opened keys are heap records; the predefined roots are constants.
struct OpenKey {
  std::string path;
};
// Guards g_open and, within this process, the work on the store file. It is not recursive, and
// withStore takes it, so callers must let it go first.
std::mutex g_mutex;
// The set of live handles. A handle is looked up here by pointer value before it is dereferenced,
// so an unknown one is rejected without touching its memory.
std::set<OpenKey*> g_open;

// Lowers ASCII letters only, so names that differ in the case of an accented letter stay distinct.
// The byte length does not change, which RegEnumKeyW relies on.
std::string fold(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string utf8(LPCWSTR w) { return w ? win32::WideToUtf8(w) : std::string(); }

std::string storePath() {
  // An environment variable that is set but empty counts as unset, here and in the choices below.
  if (const char* p = std::getenv("TESSIVANE_REGISTRY_FILE"); p && *p) return p;
  std::string dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) dir = x;
  else if (const char* h = std::getenv("HOME"); h && *h) dir = std::string(h) + "/.config";
  else dir = "/tmp";
  ::mkdir(dir.c_str(), 0700);
  // The mkdir results are ignored because the folders normally exist already. If one cannot be
  // made, opening the lock file in withStore fails and the caller gets an error.
  dir += "/tessivane";
  ::mkdir(dir.c_str(), 0700);
  return dir + "/registry.txt";
}

// Recognizes the predefined roots by their constant values. This has to be tried before a handle
// is treated as an OpenKey pointer, since the roots point to no record.
bool rootName(HKEY key, std::string& out) {
  if (key == HKEY_CLASSES_ROOT) out = "HKEY_CLASSES_ROOT";
  else if (key == HKEY_CURRENT_USER) out = "HKEY_CURRENT_USER";
  else if (key == HKEY_LOCAL_MACHINE) out = "HKEY_LOCAL_MACHINE";
  else if (key == HKEY_USERS) out = "HKEY_USERS";
  else return false;
  return true;
}

// The full path of key\subKey, or false for a bad handle or path.
bool fullPath(HKEY key, LPCWSTR subKey, std::string& out) {
  if (!rootName(key, out)) {
    auto* open = reinterpret_cast<OpenKey*>(key);
    // Reads g_open, so the caller must hold g_mutex.
    if (!g_open.count(open)) return false;
    out = open->path;
  }
  // Backslashes at either end are dropped: "\A\B\" under HKEY_CURRENT_USER gives
  // "HKEY_CURRENT_USER\A\B". A null or empty subkey gives the path of the key itself.
  std::string sub = utf8(subKey);
  while (!sub.empty() && sub.front() == '\\') sub.erase(0, 1);
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  // A doubled backslash would make a key with an empty name, and a tab or newline would break up
  // the line that stores the path.
  if (sub.find("\\\\") != std::string::npos || sub.find('\n') != std::string::npos ||
      sub.find('\t') != std::string::npos)
    return false;
  if (!sub.empty()) out += "\\" + sub;
  return true;
}

// Holds because full paths start with a root name and each further level adds a backslash.
bool isRoot(const std::string& path) { return path.find('\\') == std::string::npos; }

// Two digits a byte, high half first: 0x4F becomes "4f". The result holds no tab or newline, so
// any data fits in one field.
std::string hex(const std::vector<BYTE>& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (BYTE b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<BYTE> unhex(const std::string& s) {
  std::vector<BYTE> out;
  // Takes the digits in pairs; a single digit left over at the end is ignored.
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Adds the last field even when it is empty. A value without data ends its line with a tab and
  // must still give the five fields that load expects.
  parts.push_back(cur);
  return parts;
}

// A file that cannot be opened gives an empty store, which is the normal state before the first
// write. Lines with another tag or field count are skipped.
Store load(const std::string& file) {
  Store store;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto p = splitTabs(line);
    if (p.size() == 2 && p[0] == "K") {
      store[fold(p[1])].path = p[1];
    } else if (p.size() == 5 && p[0] == "V") {
      auto it = store.find(fold(p[1]));
      // A value needs its key's K line earlier in the file; save writes them in that order.
      if (it == store.end()) continue;
      Value v{p[2], static_cast<DWORD>(std::strtoul(p[3].c_str(), nullptr, 10)), unhex(p[4])};
      it->second.values[fold(p[2])] = v;
    }
  }
  return store;
}

// Writes a complete new file beside the old one and renames it over the old name, so a failed
// write leaves the previous store in place.
bool save(const std::string& file, const Store& store) {
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    for (const auto& [k, key] : store) {
      out << "K\t" << key.path << "\n";
      for (const auto& [n, v] : key.values)
        out << "V\t" << key.path << "\t" << v.name << "\t" << v.type << "\t" << hex(v.data) << "\n";
    }
    // Flushed and checked inside the block, so a full disk is noticed before the rename; the
    // stream is closed when the block ends.
    if (!out.flush()) return false;
  }
  ::chmod(tmp.c_str(), 0600);
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Runs f on the loaded store under the locks; writes it back when f asks.
template <class F>
LONG withStore(F&& f) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::string file = storePath();
  // The lock is on a separate file because each save replaces the store file by a rename, and a
  // lock on the old file would not stop someone opening the new one. O_CLOEXEC keeps the
  // descriptor from passing to programs started meanwhile.
  int fd = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  ::flock(fd, LOCK_EX);
  Store store = load(file);
  bool changed = false;
  LONG rc = f(store, changed);
  // Changes reach the file only when the callback succeeded and set its flag. After an error the
  // altered copy is just dropped.
  if (rc == ERROR_SUCCESS && changed && !save(file, store)) rc = ERROR_ACCESS_DENIED;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return rc;
}

bool hasSubkeys(const Store& store, const std::string& folded) {
  // Searching from the name plus a backslash is needed because siblings can sort in between: "a-1"
  // comes after "a" but before "a\b", so the entry next to "a" need not be its child.
  auto it = store.upper_bound(folded + "\\");
  return it != store.end() && it->first.compare(0, folded.size() + 1, folded + "\\") == 0;
}

// Keys below this one share the prefix and are therefore adjacent in the sorted map, so one pass
// removes them at every depth. With keepKey the key stays but loses its values.
void eraseTree(Store& store, const std::string& folded, bool keepKey) {
  std::string prefix = folded + "\\";
  for (auto it = store.lower_bound(prefix); it != store.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
    it = store.erase(it);
  auto self = store.find(folded);
  // Normal for a root, which needs no entry of its own in the store.
  if (self == store.end()) return;
  if (keepKey) self->second.values.clear();
  else store.erase(self);
}

}  // namespace

extern "C" {

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  {
    // Held only to resolve the handle. It must be free again before withStore, which locks the
    // same mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, subKey, path)) return ERROR_INVALID_PARAMETER;
  }
  bool created = false;
  LONG rc = withStore([&](Store& store, bool& changed) -> LONG {
    // Every missing key on the way is created; the roots always exist.
    for (size_t start = 0;;) {
      // For "HKEY_CURRENT_USER\A\B" the parts are "HKEY_CURRENT_USER", "HKEY_CURRENT_USER\A" and
      // the full path, so parents are made before children.
      size_t pos = path.find('\\', start);
      std::string part = path.substr(0, pos);
      if (!isRoot(part) && !store.count(fold(part))) {
        store[fold(part)].path = part;
        changed = true;
        // True only for the last part. Since missing parents come first, the disposition tells
        // whether the requested key itself is new.
        created = pos == std::string::npos;
      }
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // The handle records a path, not the key's contents. If the key is deleted while the handle is
  // open, later value calls find nothing under that path and fail.
  auto* open = new OpenKey{path};
  std::lock_guard<std::mutex> lock(g_mutex);
  g_open.insert(open);
  *result = reinterpret_cast<HKEY>(open);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  }
  LONG rc = withStore([&](Store& store, bool&) -> LONG {
    // Roots open even when the store has no line for them; other keys must exist.
    return isRoot(path) || store.count(fold(path)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (rc != ERROR_SUCCESS) return rc;
  auto* open = new OpenKey{path};
  std::lock_guard<std::mutex> lock(g_mutex);
  g_open.insert(open);
  *result = reinterpret_cast<HKEY>(open);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  std::string root;
  // Roots have no record to free, so closing one succeeds and does nothing.
  if (rootName(key, root)) return ERROR_SUCCESS;
  auto* open = reinterpret_cast<OpenKey*>(key);
  std::lock_guard<std::mutex> lock(g_mutex);
  // Erasing first proves that the pointer is a live handle, so closing it a second time gives an
  // error instead of a double delete.
  if (!g_open.erase(open)) return ERROR_INVALID_HANDLE;
  delete open;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  }
  // Values cannot be set directly on a root. Null data is fine with a size of 0 and stores an
  // empty value.
  if (isRoot(path) || (size && !data)) return ERROR_INVALID_PARAMETER;
  std::string name = utf8(valueName);
  // These characters separate fields and lines in the store file, so a name containing them could
  // not be read back.
  if (name.find_first_of("\t\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
  return withStore([&](Store& store, bool& changed) -> LONG {
    auto it = store.find(fold(path));
    if (it == store.end()) return ERROR_FILE_NOT_FOUND;  // deleted meanwhile
    // Replaces an existing value whose name differs only in case, and its stored spelling too.
    it->second.values[fold(name)] = Value{name, type, std::vector<BYTE>(data, data + size)};
    changed = true;
    return ERROR_SUCCESS;
  });
}

// With null data this only reports the type and the size in bytes, so a caller can ask for the
// size, allocate, and call again.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  }
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::string name = fold(utf8(valueName));
  return withStore([&](Store& store, bool&) -> LONG {
    auto k = store.find(fold(path));
    if (k == store.end()) return ERROR_FILE_NOT_FOUND;
    auto v = k->second.values.find(name);
    if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->second.type;
    DWORD need = static_cast<DWORD>(v->second.data.size());
    LONG rc = ERROR_SUCCESS;
    if (data) {
      // For a 10-byte value and a buffer of 4, nothing is copied, the result is ERROR_MORE_DATA
      // and *size becomes 10.
      if (*size < need) rc = ERROR_MORE_DATA;
      else std::memcpy(data, v->second.data.data(), need);
    }
    if (size) *size = need;
    return rc;
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  }
  std::string name = fold(utf8(valueName));
  return withStore([&](Store& store, bool& changed) -> LONG {
    auto k = store.find(fold(path));
    // A missing key and a missing value give the same error, and in both cases the file is not
    // rewritten.
    if (k == store.end() || !k->second.values.erase(name)) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  }
  if (isRoot(path)) return ERROR_ACCESS_DENIED;
  return withStore([&](Store& store, bool& changed) -> LONG {
    std::string f = fold(path);
    if (!store.count(f)) return ERROR_FILE_NOT_FOUND;
    // Only a key without subkeys can go this way; its values go with it. RegDeleteTreeW removes
    // whole branches.
    if (hasSubkeys(store, f)) return ERROR_ACCESS_DENIED;
    store.erase(f);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, subKey, path)) return ERROR_INVALID_HANDLE;
  }
  // Without a subkey the handle's own key is emptied but kept. With one, the named key is removed
  // together with everything below it.
  bool keepKey = !subKey || !*subKey;
  if (isRoot(path) && !keepKey) return ERROR_ACCESS_DENIED;
  return withStore([&](Store& store, bool& changed) -> LONG {
    std::string f = fold(path);
    if (!isRoot(path) && !store.count(f)) return ERROR_FILE_NOT_FOUND;
    eraseTree(store, f, keepKey);
    changed = true;
    return ERROR_SUCCESS;
  });
}

// Returns the direct child at a position in folded-name order. The store is read anew on each
// call, so deleting child 0 makes the former child 1 the new child 0.
LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!fullPath(key, nullptr, path)) return ERROR_INVALID_HANDLE;
  }
  std::string child;
  LONG rc = withStore([&](Store& store, bool&) -> LONG {
    std::string prefix = fold(path) + "\\";
    DWORD i = 0;
    for (auto it = store.lower_bound(prefix); it != store.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      // Grandchildren are skipped before the counter moves, so they do not use up an index.
      if (it->first.find('\\', prefix.size()) != std::string::npos) continue;  // deeper
      if (i++ == index) {
        // Cuts the path as created at the length of the folded prefix, which works because folding
        // keeps the length. The caller gets the original spelling.
        child = it->second.path.substr(prefix.size());
        return ERROR_SUCCESS;
      }
    }
    return ERROR_NO_MORE_ITEMS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  std::wstring w = win32::Utf8ToWide(child);
  // The length is in characters and includes the terminator: "Fonts" needs 6. Nothing is written
  // if it does not fit.
  if (!name || w.size() + 1 > nameLength) return ERROR_MORE_DATA;
  std::memcpy(name, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  return ERROR_SUCCESS;
}

}  // extern "C"
