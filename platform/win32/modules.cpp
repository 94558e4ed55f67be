// Module handles, module file names and LoadLibrary over the dynamic loader.
//
// A module handle is the load address of the image, as dladdr reports it, so
// the handle found from an address inside a library and the one LoadLibrary
// returns for it are the same. "Name.dll" (any case) names "libName.so" in the
// same folder, whatever the case of its letters; a name without an extension
// gets ".dll" first, as on Windows.
#include <windows.h>

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "win32_strings.h"

namespace {

// Records only what LoadLibrary opened. Modules found by name or address are not entered here, so
// FreeLibrary refuses them and GetProcAddress has to borrow a loader handle for them.
struct LoadedModules {
  std::mutex lock;
  // Load address -> dlopen handle and the number of LoadLibrary calls it owes.
  std::unordered_map<uintptr_t, std::pair<void*, int>> byBase;
};

// Allocated once and not destroyed, so calls made while static objects are being torn down at exit
// still find a valid table.
LoadedModules& Loaded() {
  static LoadedModules* loaded = new LoadedModules;
  return *loaded;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  // The length test comes first because a suffix longer than the string would put the start
  // pointer before the text.
  return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

// The shared-object file that a Windows library name stands for.
std::string SharedObjectName(const std::string& name) {
  // Both separators are accepted. "plugins\Foo" becomes "plugins/libFoo.so", and so does
  // "plugins\Foo.DLL".
  size_t slash = name.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& c : folder)
    if (c == '\\') c = '/';
  // A name that already has a dot, such as "libfoo.so", gets no extension and passes through the
  // next step unchanged.
  if (file.find('.') == std::string::npos) file += ".dll";
  if (EndsWithNoCase(file, ".dll")) file = "lib" + file.substr(0, file.size() - 4) + ".so";
  return folder + file;
}

// Windows file names ignore case: when the file of a path is missing, a file
// of the same folder whose name differs only in case stands in for it.
std::string MatchCase(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // A name without a folder is left as it is, because dlopen looks for it along its own search
  // path and there is no single folder to scan here.
  if (slash == std::string::npos || access(path.c_str(), F_OK) == 0) return path;
  std::string folder = path.substr(0, slash);
  std::string file = path.substr(slash + 1);
  // For "/libfoo.so" the folder part is empty, which means the root directory.
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return path;
  std::string found = path;
  while (dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, file.c_str()) == 0) {
      found = folder + "/" + entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Turns an address inside a loaded image into the image's load address, the value used as HMODULE
// throughout. Returns 0 for null or for an address that dladdr cannot place in an image.
uintptr_t BaseOfAddress(const void* address) {
  Dl_info info{};
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// Worked out on the first call and kept, since the main program does not move. It takes the
// address of the first PT_LOAD segment and passes it through BaseOfAddress, so it compares equal
// to bases obtained from dladdr.
uintptr_t MainProgramBase() {
  static uintptr_t base = [] {
    uintptr_t found = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              auto address = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
              *static_cast<uintptr_t*>(out) = BaseOfAddress(address);
              // A nonzero result ends the iteration, so the entries of shared libraries are not
              // visited.
              return 1;
            }
          }
          return 1;  // the first entry is the main program
        },
        &found);
    return found;
  }();
  return base;
}

std::string MainProgramPath() {
  char path[PATH_MAX];
  // readlink does not terminate its result, so one byte of the buffer is kept back for the zero
  // written below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// The full path of the module loaded at `base`, or empty.
std::string ModulePath(uintptr_t base) {
  if (base == MainProgramBase()) return MainProgramPath();
  Dl_info info{};
  // dladdr accepts addresses in the middle of an image too. Comparing the base makes sure that the
  // value is a module handle and not just some pointer into the module.
  if (!dladdr(reinterpret_cast<void*>(base), &info) || reinterpret_cast<uintptr_t>(info.dli_fbase) != base ||
      !info.dli_fname)
    return {};
  // The loader may report a relative name. It is resolved against the current directory at the
  // time of this call, and returned as reported if that fails.
  if (info.dli_fname[0] == '/') return info.dli_fname;
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

// Copies with Windows' truncation rules; returns the length copied, or `size`
// (with ERROR_INSUFFICIENT_BUFFER) when the text did not fit.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // Must come before the truncating branch, where size - 1 would wrap around for a size of 0.
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The size counts characters including the terminator, so "abcdef" needs 7. With a size of 4 the
  // buffer gets "abc" and a zero, and the result is 4.
  if (text.size() >= size) {
    std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(text.size());
}

// Looks through the images already loaded and takes no reference, so the handle is good only while
// someone else keeps the module loaded. The name goes through the same mapping as in Load, which
// makes "Foo" match a loaded "libFoo.so".
HMODULE FindLoadedModule(const std::string& name) {
  struct Search {
    std::string file;
    uintptr_t base;
  } search{SharedObjectName(name), 0};
  size_t slash = search.file.find_last_of('/');
  // Only the file name is compared. A folder given by the caller is ignored, and the first loaded
  // image with a matching name is taken.
  if (slash != std::string::npos) search.file = search.file.substr(slash + 1);
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) -> int {
        auto* s = static_cast<Search*>(out);
        const char* path = info->dlpi_name ? info->dlpi_name : "";
        const char* file = std::strrchr(path, '/');
        file = file ? file + 1 : path;
        // Entries with an empty name, as the main program usually has, are passed over.
        if (*file && strcasecmp(file, s->file.c_str()) == 0) {
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              s->base = BaseOfAddress(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
              return 1;
            }
          }
        }
        return 0;
      },
      &search);
  if (!search.base) SetLastError(ERROR_MOD_NOT_FOUND);
  return reinterpret_cast<HMODULE>(search.base);
}

// Opens the library and files it under its load address. Each success adds one dlopen reference
// and one count, which a later FreeLibrary pays back.
HMODULE Load(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = MatchCase(SharedObjectName(name));
  // RTLD_NOW makes missing symbols fail here rather than at the first call, and RTLD_LOCAL keeps
  // the library's symbols from satisfying those of libraries loaded later.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Only a path with a folder can be checked for presence. A bare name is reported as not found
    // whatever the cause.
    bool present = file.find('/') != std::string::npos && access(file.c_str(), F_OK) == 0;
    SetLastError(present ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  uintptr_t base = 0;
  // The dynamic section lies inside the image, so its address leads BaseOfAddress to the same base
  // that a lookup by name or address gives.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_ld) base = BaseOfAddress(map->l_ld);
  if (!base) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  LoadedModules& loaded = Loaded();
  std::lock_guard<std::mutex> hold(loaded.lock);
  // A second load of the same library finds the existing entry and raises its count; a new entry
  // starts from zero.
  auto& entry = loaded.byBase[base];
  entry.first = handle;
  ++entry.second;
  return reinterpret_cast<HMODULE>(base);
}

}  // namespace

extern "C" {

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return reinterpret_cast<HMODULE>(MainProgramBase());
  return FindLoadedModule(name);
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return reinterpret_cast<HMODULE>(MainProgramBase());
  return FindLoadedModule(win32::WideToUtf8(name));
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
                ? reinterpret_cast<HMODULE>(BaseOfAddress(nameOrAddress))
                : GetModuleHandleA(nameOrAddress);
  if (!*module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR nameOrAddress, HMODULE* module) {
  // Here the argument is an address and not text, so it is passed on unread instead of going
  // through the UTF-8 conversion.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
    return GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(nameOrAddress), module);
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = GetModuleHandleW(nameOrAddress);
  // For a name that is not loaded, FindLoadedModule has already set the last error.
  return *module ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path = module ? ModulePath(reinterpret_cast<uintptr_t>(module)) : MainProgramPath();
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(path, buffer, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path = module ? ModulePath(reinterpret_cast<uintptr_t>(module)) : MainProgramPath();
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(win32::Utf8ToWide(path), buffer, size);
}

// A null name becomes an empty one, which Load rejects with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryA(LPCSTR name) { return Load(name ? name : ""); }

HMODULE LoadLibraryW(LPCWSTR name) { return Load(name ? win32::WideToUtf8(name) : ""); }

// Gives back one LoadLibrary call. After two loads the first call lowers the count to 1 and the
// second removes the entry, so a third one fails.
BOOL FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  {
    LoadedModules& loaded = Loaded();
    std::lock_guard<std::mutex> hold(loaded.lock);
    auto it = loaded.byBase.find(reinterpret_cast<uintptr_t>(module));
    if (it == loaded.byBase.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    handle = it->second.first;
    if (--it->second.second == 0) loaded.byBase.erase(it);
  }
  // Done after the lock is released, because dlclose may run the library's destructors and these
  // may call back into LoadLibrary or FreeLibrary.
  dlclose(handle);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = nullptr;
  bool borrowed = false;
  {
    LoadedModules& loaded = Loaded();
    std::lock_guard<std::mutex> hold(loaded.lock);
    auto it = loaded.byBase.find(reinterpret_cast<uintptr_t>(module));
    if (it != loaded.byBase.end()) handle = it->second.first;
  }
  if (!handle) {
    // A module found by address or name but not loaded through LoadLibrary.
    std::string path = module ? ModulePath(reinterpret_cast<uintptr_t>(module)) : std::string();
    if (module && path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // A null module searches the program's global scope. For other modules RTLD_NOLOAD gives a
    // handle only if the library is already loaded, so a lookup does not load anything.
    handle = (!module || reinterpret_cast<uintptr_t>(module) == MainProgramBase())
                 ? dlopen(nullptr, RTLD_LAZY)
                 : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    borrowed = true;
  }
  void* symbol = dlsym(handle, name);
  // dlopen added a reference even for a module that was already loaded; dropping it leaves the
  // count as it was before the lookup.
  if (borrowed) dlclose(handle);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

}  // extern "C"
