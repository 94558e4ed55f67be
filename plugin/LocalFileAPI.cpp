// The "LocalFile" object and the persistent folder of encrypted local files.
//
// A name is reserved by creating its file exclusively (O_EXCL, 0600, no
// link followed), so the browser thread and the scan object's background
// thread never get one name, even with the counter they share; the writer
// then fills the reserved file, and a failed write removes it again.
//
// Reading back: the file is decrypted in memory; when a format is asked for
// and the plain bytes are of another one, a trusted file ("T", written by the
// plug-in from its own bitmap) is loaded page by page and written anew in
// the asked format, while an untrusted file ("U", bytes from a page or a
// user's file) is never handed to the codecs for transcoding.
#include "plugin/LocalFileAPI.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "plugin/Base64.h"
#include "plugin/CodePages.h"
#include "plugin/ImageOptions.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/encryption.h"
#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/log.h"
#include "scanlib/private_folders.h"

namespace {

// Starts with a slash because GetPersistentFolder appends it straight to the base path; the
// closing slash is added there too.
constexpr char kPersistentSubfolder[] = "/Telvo/Tessivane/Persistent";
// IsValidFileId matches names on disk against this text, so a new value would hide the files
// already written. The same ending is spelled out in GenerateLocalPersistentFilename and
// SessionFilePattern, and kMaxIdLength counts its 4 characters.
constexpr char kExtension[] = ".elf";
// A session tag is at most 7 letters of the time and 10 digits of the
// process; the counter at most 10 digits.
constexpr size_t kMaxIdLength = 1 + 7 + 10 + 1 + 10 + 4;
// The pages a trusted file is transcoded with.
constexpr int kMaxTranscodePages = 1024;
// 100-nanosecond units in an hour, and from 1601 to 1970.
constexpr double kFileTimePerHour = 3.6e10;
// Equals 134774 days of 24 hours at 3.6e10 units each. Both times in FileAgeHours carry it, so it
// cancels out in the subtraction.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// The pages of a transcoded file, released together (DIB_FreeArray) when
// the transcoding ends; an empty load releases nothing.
struct TranscodePages {
  // Built at full length because the loader gets data() and may fill up to kMaxTranscodePages
  // handles. The vector's size is therefore not the page count; count is.
  std::vector<HDIB> pages = std::vector<HDIB>(kMaxTranscodePages, nullptr);
  int count = 0;
  // Whoever loads the pages must store the loader's answer in count, or nothing is released here.
  // A zero or negative answer releases nothing.
  ~TranscodePages() {
    if (count > 0) DIB_FreeArray(pages.data(), count);
  }
};

// Shared by every LocalFileAPI in the process, and atomic so that a change and a quota check on
// different threads need no lock.
std::atomic<uint64_t> g_folderQuota{kDefaultFolderQuotaBytes};

// The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// present tick of 0x10 give 32 ms.
int Elapsed(DWORD start) { return static_cast<int>(GetTickCount() - start); }

// Plain ASCII ranges, unlike isdigit and islower, do not depend on the locale and accept a
// negative char without undefined behaviour.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Calls f(name) for every entry of the folder that is a file id.
template <class F>
void ForEachFileId(const std::string& folder, F f) {
  // A folder that cannot be opened counts as empty: f is not called and no error is fired.
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;  // collected first: f may delete entries
  // Each name is copied at once, since the next readdir may overwrite the entry. "." and ".." fall
  // out here because they are not valid ids.
  while (dirent* e = readdir(dir))
    if (IsValidFileId(e->d_name)) names.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) f(name);
}

// The entry's own status, not that of a link's target.
bool RegularFile(const std::string& path, struct stat& st) {
  // A link, folder or FIFO with a valid id as its name therefore adds nothing to the quota and is
  // passed over by the purge.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For malloc memory only. A null buffer is allowed, so callers can run one clean-up path whether
// or not a read or decode succeeded.
void WipeAndFree(unsigned char* buffer, size_t size) {
  if (!buffer) return;
  SecureWipe(buffer, size);
  std::free(buffer);
}

}  // namespace

// ---- folder and ids ---------------------------------------------------------------------

bool GetPersistentFolder(std::string& folder) {
  // Cleared first, so a caller that ignores a false answer does not go on with an older path.
  folder.clear();
  std::string base;
  const char* data = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  // A relative value is passed over, as it would tie the files to the current directory. With
  // XDG_DATA_HOME "data" and HOME "/home/u" the folder becomes
  // "/home/u/.local/share/Telvo/Tessivane/Persistent/".
  if (data && data[0] == '/')
    base = data;
  else if (home && home[0] == '/')
    base = std::string(home) + "/.local/share";
  else
    return false;
  std::string path = base + kPersistentSubfolder;
  // Nothing is cached: each call makes or checks the folder again, so one deleted while the
  // plug-in runs comes back at the next use.
  if (!EnsurePrivateFolder(path, true)) {
    LogPrintf("**persistent folder '%s' cannot be made private\n", path.c_str());
    return false;
  }
  folder = path + "/";
  return true;
}

// Walks the id once with i. For "Tabc12-7.elf" it passes "abc", then "12", needs the hyphen,
// passes "7", and what is left must be exactly ".elf". A slash or a second dot fits no step, so
// the id stays a bare file name.
bool IsValidFileId(const std::string& id) {
  // [TU] [a-z]* [0-9]+ "-" [0-9]+ ".elf", nothing else.
  if (id.size() < 8 || id.size() > kMaxIdLength) return false;
  if (id[0] != 'T' && id[0] != 'U') return false;
  size_t i = 1;
  while (i < id.size() && IsLower(id[i])) ++i;
  // Remembers where the digits start, so an empty run shows: in "Tabc-7.elf" i has not moved past
  // it and the id is refused.
  size_t digits = i;
  while (i < id.size() && IsDigit(id[i])) ++i;
  if (i == digits || i >= id.size() || id[i] != '-') return false;
  size_t counter = ++i;
  while (i < id.size() && IsDigit(id[i])) ++i;
  if (i == counter) return false;
  // Compares all that is left, not just the next four characters, so "T1-2.elf.bak" fails.
  return id.compare(i, std::string::npos, kExtension) == 0;
}

// False means either a bad id or no usable folder. AsBase64String and Remove call IsValidFileId
// first to tell the two apart.
bool PersistentFilePath(const std::string& id, std::string& path) {
  path.clear();
  std::string folder;
  if (!IsValidFileId(id) || !GetPersistentFolder(folder)) return false;
  path = folder + id;
  return true;
}

// Looks at the letter alone, so the id must have passed IsValidFileId before the answer means
// anything.
bool IsTrustedFileId(const std::string& id) { return !id.empty() && id[0] == 'T'; }

bool FileAgeHours(const std::string& name, int64_t mtimeSeconds, int64_t mtimeNanoseconds, double hours) {
  struct timespec now;
  // The wall clock is needed because file times are wall-clock times; a monotonic clock has
  // another starting point.
  clock_gettime(CLOCK_REALTIME, &now);
  auto fileTime = [](int64_t s, int64_t ns) {
    return kFileTimeUnixEpoch + static_cast<uint64_t>(s) * 10000000ull + static_cast<uint64_t>(ns / 100);
  };
  // Unsigned: a last write after now wraps to a huge age.
  uint64_t age = fileTime(now.tv_sec, now.tv_nsec) - fileTime(mtimeSeconds, mtimeNanoseconds);
  double ageHours = static_cast<double>(age) / kFileTimePerHour;
  LogPrintf("Age('%s') = %0.1f hours\n", name.c_str(), ageHours);
  return ageHours > hours;
}

// ---- reading files --------------------------------------------------------------------

uint64_t ReadFileBytesA(TessivaneAPI* root, const std::string& path, unsigned char** out, bool noFollow) {
  auto fail = [root](int code, const char* text) {
    if (root)
      root->ScanError(code, text);
    else
      LogPrintf("**%s (%d)\n", text, code);
    return uint64_t{0};
  };
  *out = nullptr;
  LogPrintf("ReadFileBytes(...)\n");
  LogScope logScope;
  uint64_t result = 0;
  // Non-blocking, so a FIFO under the name cannot stall the call in open();
  // anything but a regular file is then refused.
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  struct stat st;
  // The checks use the open descriptor, not the path, so the file examined is the one read even if
  // the name is replaced meanwhile. The order matters: st is filled only once the open has
  // succeeded.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(45, "ReadFileBytes");
  } else if (static_cast<uint64_t>(st.st_size) > kMaxLocalFileBytes) {
    fail(35, "ReadFileBytes - file > 1GB");
  } else if (st.st_size > 0) {
    size_t size = static_cast<size_t>(st.st_size);
    // The extra byte holds a closing zero that the returned length leaves out. An empty file never
    // gets here: it returns 0 with *out null and fires nothing.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size + 1));
    if (!buffer) {
      fail(35, "ReadFileBytes");
    } else {
      size_t got = 0;
      // One read may deliver less than was asked for, so it repeats until the size seen by fstat
      // is reached. A file that shrinks meanwhile gives 0 and ends as an error, not as a short
      // result; bytes added later are ignored.
      while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == size) {
        buffer[size] = 0;
        *out = buffer;
        result = size;
      } else {
        // Part of the content may already be in memory, so it is wiped like a complete read.
        WipeAndFree(buffer, size);
        fail(45, "ReadFileBytes");
      }
    }
  }
  if (fd >= 0) close(fd);
  return result;
}

uint64_t ReadFileBytes(TessivaneAPI* root, const std::wstring& path, unsigned char** out, bool noFollow) {
  return ReadFileBytesA(root, WideToUtf8(path), out, noFollow);
}

// ---- the object -------------------------------------------------------------------------

LocalFileAPI::LocalFileAPI(TessivaneAPI* root) : FB::JSAPIAuto("<JSAPI-Auto Javascript Object>"), m_pRoot(root) {
  LogPrintf("LocalFileAPI::LocalFileAPI()\n");
  // These strings are the names page scripts call, so renaming a C++ method must leave them as
  // they are.
  registerMethod("AsBase64String", FB::make_method(this, &LocalFileAPI::AsBase64String));
  registerMethod("FromBase64String", FB::make_method(this, &LocalFileAPI::FromBase64String));
  registerMethod("List", FB::make_method(this, &LocalFileAPI::List));
  registerMethod("Remove", FB::make_method(this, &LocalFileAPI::Remove));
  registerMethod("RemoveAll", FB::make_method(this, &LocalFileAPI::RemoveAll));
  registerMethod("GlobalPurgeByAge", FB::make_method(this, &LocalFileAPI::GlobalPurgeByAge));
}

LocalFileAPI::~LocalFileAPI() { LogPrintf("LocalFileAPI::~LocalFileAPI()\n"); }

// Takes effect for every root in the process at the next quota check; files already stored are not
// touched.
void LocalFileAPI::SetFolderQuota(uint64_t bytes) { g_folderQuota = bytes; }

void LocalFileAPI::Error(int code, const std::string& text) {
  if (m_pRoot)
    m_pRoot->ScanError(code, text);
  else
    LogPrintf("**%s (%d)\n", text.c_str(), code);
}

void LocalFileAPI::ErrorFromLibrary() {
  // Makes sure there is an error to report: a library call that failed without recording one would
  // otherwise be passed on with code 0.
  if (TWAIN_LastErrorCode() == 0) TWAIN_RecordError(kErrFailure, "LocalFile");
  if (m_pRoot) {
    m_pRoot->ScanErrorFromLibrary();
  } else {
    LogPrintf("**%s (%d)\n", TWAIN_LastErrorText(), TWAIN_LastErrorCode());
    // Without a root nobody else takes the error, so it is cleared here and cannot be mistaken for
    // the cause of a later failure.
    TWAIN_ClearError();
  }
}

std::string LocalFileAPI::SessionFilePattern() const {
  return "?" + (m_pRoot ? m_pRoot->SessionTag() : std::string()) + "-*.elf";
}

std::string LocalFileAPI::GenerateLocalPersistentFilename(bool untrusted, std::string& path) {
  LogPrintf("GenerateLocalPersistentFilename(%s)...\n", untrusted ? "UNTRUSTED" : "TRUSTED");
  LogScope scope;
  path.clear();
  std::string id, folder;
  if (!GetPersistentFolder(folder)) {
    LogPrintf("**no per-user data folder for local files\n");
  } else {
    // fetch_add returns the value before the addition, so the first file gets number 1. The number
    // is used up even when the creation below fails; the name is not retried here, and the next
    // call tries the next number.
    uint32_t n = m_uCounter.fetch_add(1);
    char name[64];
    // With the session tag "abc12" and counter 3, an untrusted file becomes "Uabc12-3.elf".
    snprintf(name, sizeof name, "%c%s-%u.elf", untrusted ? 'U' : 'T',
             m_pRoot ? m_pRoot->SessionTag().c_str() : "", n);
    std::string candidate = folder + name;
    LogPrintf("Path: %s\n", candidate.c_str());
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      struct stat st;
      if (lstat(candidate.c_str(), &st) == 0)
        LogPrintf("GetFileAttributes => 0x%08x!\n", static_cast<unsigned>(st.st_mode));
      else
        LogPrintf("**cannot create '%s' (%d)\n", candidate.c_str(), errno);
    } else {
      // The empty file alone holds the reservation. The writer opens it again by path, so a caller
      // that fails to fill it must unlink it.
      close(fd);
      // Both results are set only once the file exists, so an empty id goes with an empty path.
      id = name;
      path = candidate;
    }
  }
  scope.Leave();
  LogPrintf("=> %s\n", id.empty() ? "(null)" : id.c_str());
  return id;
}

std::string LocalFileAPI::SaveEncrypted(const void* bytes, size_t length) {
  LogPrintf("LocalFile::SaveEncrypted(0x%p, %ld, %d)\n", bytes, static_cast<long>(length), 1);
  LogScope logScope;
  std::string path, id;
  // Checked before a name is reserved, so refused input leaves no empty file behind and uses no
  // number.
  if (static_cast<uint64_t>(length) > kMaxLocalFileBytes) {
    Error(kErrMemory, "SaveEncrypted - more than 1GB");
  } else if ((id = GenerateLocalPersistentFilename(true, path)).empty()) {
    Error(kErrWrite, "SaveEncrypted");
  } else if (!TWAIN_EncryptDataToFilename(bytes, static_cast<long>(length), path.c_str())) {
    // Removes the reserved file, which may be empty or half written, and clears the id before the
    // error is fired, so the caller gets no id for a file that is gone.
    unlink(path.c_str());
    id.clear();
    ErrorFromLibrary();
  }
  return id;
}

std::string LocalFileAPI::SaveEncryptedDib(HDIB hdib, int format) {
  LogPrintf("LocalFile::SaveEncryptedDib(0x%p, %d)\n", static_cast<void*>(hdib), format);
  LogScope logScope;
  std::string path, id;
  if ((id = GenerateLocalPersistentFilename(false, path)).empty()) {
    Error(kErrWrite, "SaveEncrypted");
  } else {
    // Held through the whole encode, encrypt and write. The name is reserved before the lock is
    // taken, since exclusive creation already settles who gets it.
    std::lock_guard<std::recursive_mutex> hold(EncodeOptionsLock());
    // The writer answers 0 only for a page it encoded, encrypted and wrote.
    if (DIB_EncryptedWriteToFilename(hdib, path.c_str(), format) != 0) {
      unlink(path.c_str());
      id.clear();
      ErrorFromLibrary();
    }
  }
  return id;
}

// Adds up the folder afresh on each call, counting files of both letters and of every session.
// With a quota of 4 GB and 3.5 GB in use, another 1 GB is refused, while an exact fit passes.
bool LocalFileAPI::WithinQuota(const std::string& folder, uint64_t adding) {
  uint64_t used = 0;
  size_t files = 0;
  ForEachFileId(folder, [&](const std::string& name) {
    struct stat st;
    if (!RegularFile(folder + name, st)) return;
    used += static_cast<uint64_t>(st.st_size);
    ++files;
  });
  // The file count must be below the limit because one more file is about to be added: 99999 files
  // still allow it, 100000 do not.
  return files < kMaxFolderFiles && used + adding <= g_folderQuota.load();
}

std::string LocalFileAPI::FromBase64String(const std::string& text) {
  LogPrintf("SaveToEncryptedLocalFile(...)\n");
  LogScope logScope;
  std::string id, folder;
  unsigned char* bytes = nullptr;
  size_t n = 0;
  // The text length is checked before decoding, which bounds the memory a page can make the
  // decoder use; the decoded length is checked again below.
  if (text.size() > kMaxBase64Text) {
    Error(kErrMemory, "FromBase64String: the text is too long");
  } else if ((n = Base64Decode(text, &bytes)) == 0) {
    Error(kErrMemory, "out of memory saving to local file");
  } else if (n > kMaxLocalFileBytes) {
    Error(kErrMemory, "FromBase64String: the text is too long");
  } else if (!GetPersistentFolder(folder)) {
    Error(kErrWrite, "SaveEncrypted");
  } else if (!WithinQuota(folder, n)) {
    // The quota is applied on this path only; SaveEncrypted and SaveEncryptedDib do not look at it
    // themselves.
    Error(kErrWrite, "FromBase64String: the local file folder is full");
  } else {
    id = SaveEncrypted(bytes, n);
  }
  // Every branch ends here, so the plain bytes are wiped whether or not a file was made. A text
  // refused for its length leaves bytes null, which is allowed.
  WipeAndFree(bytes, n);
  return id;
}

std::string LocalFileAPI::AsBase64String(const std::string& id, const std::optional<std::string>& format,
                                         const std::optional<FB::VariantMap>& options) {
  DWORD start = GetTickCount();
  LogPrintf("LocalFile::AsBase64String('%s', %s, ...)\n", id.c_str(), format ? format->c_str() : "undefined");
  LogScope logScope;
  std::string result;
  {
    // Lives until the inner block closes, so the page's options cover both encoding passes below.
    ImageOptionsScope scope(options);
    std::string path;
    bool folderOk = true;
    // A malformed id leaves path empty and folderOk true. ReadFileBytesA then refuses the empty
    // path and fires the read error, so a bad id looks to the page like a file that cannot be
    // read.
    if (IsValidFileId(id)) folderOk = PersistentFilePath(id, path);
    LogPrintf("LocalFilePath: '%s'\n", path.c_str());
    // The -1 is never compared with a real format: without a format the test below stops at
    // !format and hands the bytes over as they are.
    int f = -1;
    if (format) {
      f = TWAIN_FormatFromExtension(format->c_str(), -1);
      if (f < 0) {
        Error(kErrFailure, "LocalFile::AsBase64String: unrecognized format.");
        // The error is fired, yet the call goes on and answers in TIFF.
        f = kFormatTiff;
      }
    }
    unsigned char* buffer = nullptr;
    // The size of the buffer, not of the plain bytes in it. It must change together with buffer,
    // since every wipe relies on it.
    uint64_t bufferSize = 0;
    if (!folderOk)
      Error(kErrWrite, "LocalFile::AsBase64String: no per-user data folder");
    else
      bufferSize = ReadFileBytesA(m_pRoot, path, &buffer, true);
    const unsigned char* output = nullptr;
    size_t outputSize = 0;
    if (bufferSize > 0) {
      // Drops an error left by earlier work, so that ErrorFromLibrary reports what goes wrong from
      // here on.
      ClearThreadError();
      // Decrypts in place: afterwards buffer holds plain bytes, of which the first `plain` count.
      long plain = TWAIN_DecryptData(buffer, static_cast<long>(bufferSize));
      if (plain <= 0) {
        ErrorFromLibrary();
      } else if (!format || DIB_FormatOfBuffer(buffer, static_cast<size_t>(plain)) == f) {
        // The stored bytes go out unchanged, for "T" and "U" files alike, so encoding options have
        // no effect on this path.
        output = buffer;
        outputSize = static_cast<size_t>(plain);
      } else if (IsTrustedFileId(id)) {
        // Its destructor releases the pages when this branch ends, before the Base64 text is
        // built.
        TranscodePages loaded;
        std::vector<HDIB>& pages = loaded.pages;
        int count = loaded.count =
            DIB_LoadArrayFromBuffer(pages.data(), kMaxTranscodePages, buffer, static_cast<size_t>(plain));
        // The pages now hold the image, so the plain file is wiped and its buffer serves as the
        // output of the first encoding pass.
        SecureWipe(buffer, static_cast<size_t>(bufferSize));
        if (count < 1) {
          // Nothing loaded is nothing to write: the transcoding stops here.
          ErrorFromLibrary();
        } else {
          // Returns the length the whole file needs, even when that exceeds the buffer. If 1500 is
          // answered for a buffer of 1000, nothing usable was written: 1500 bytes are allocated
          // and the pages are encoded a second time.
          int written = DIB_WriteArrayToBuffer(pages.data(), count, f, buffer, static_cast<size_t>(bufferSize));
          if (written >= 1 && static_cast<uint64_t>(written) > kMaxLocalFileBytes) {
            Error(kErrMemory, "LocalFile::AsBase64String: the file is too large");
            written = 0;
          } else if (written >= 1 && static_cast<uint64_t>(written) > bufferSize) {
            unsigned char* grown = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(written)));
            if (!grown) {
              Error(kErrMemory, "LocalFile::AsBase64String");
              written = 0;
            } else {
              // The old buffer goes only after the new one is there, so when malloc fails the
              // clean-up at the end still finds a valid buffer.
              WipeAndFree(buffer, static_cast<size_t>(bufferSize));
              buffer = grown;
              bufferSize = static_cast<uint64_t>(written);
              written = DIB_WriteArrayToBuffer(pages.data(), count, f, buffer, static_cast<size_t>(bufferSize));
              // The second pass has to fit the size the first one announced; a larger answer
              // counts as a failure and is not tried a third time.
              if (written < 1 || static_cast<uint64_t>(written) > bufferSize) {
                ErrorFromLibrary();
                written = 0;
              }
            }
          } else if (written < 1) {
            ErrorFromLibrary();
            written = 0;
          }
          if (written > 0) {
            output = buffer;
            outputSize = static_cast<size_t>(written);
          }
        }
      } else {
        Error(kErrFailure, "LocalFile::AsBase64String: cannot transcode untrusted file.");
      }
    }
    // output stays null after each failure above, so the page then gets an empty string.
    if (output && !Base64Encode(output, outputSize, result)) Error(kErrMemory, "LocalFile::AsBase64String: out of memory");
    // The one release for all branches. output points into buffer, so this must come after the
    // Base64 text is made.
    WipeAndFree(buffer, static_cast<size_t>(bufferSize));
    logScope.Leave();
    LogPrintf("LocalFile::AsBase64String => '%.10s...' [%dms]\n", result.c_str(), Elapsed(start));
  }
  return result;
}

FB::VariantList LocalFileAPI::List() {
  LogPrintf("LocalFiles::List()\n");
  LogScope scope;
  FB::VariantList result;
  std::string folder;
  if (!GetPersistentFolder(folder)) {
    Error(kErrWrite, "LocalFile::List: no per-user data folder");
  } else {
    // The hyphen closes the tag, so session "a1" does not take in the files of "a12". Without a
    // root the prefix is empty and every id matches.
    std::string prefix = m_pRoot ? m_pRoot->SessionTag() + "-" : std::string();
    ForEachFileId(folder, [&](const std::string& name) {
      // Starts at position 1 to skip the letter, so "T" and "U" files both match. For the prefix
      // "a1-" the name "Ua12-3.elf" shows "a12" and is left out.
      if (name.compare(1, prefix.size(), prefix) != 0) return;
      LogPrintf("  %s\n", name.c_str());
      result.emplace_back(name);
    });
  }
  return result;
}

// Takes a valid id of any session, not just this root's. A malformed id or a file that is not
// there gives false and a log line; only a missing folder fires an error.
bool LocalFileAPI::Remove(const std::string& id) {
  LogPrintf("LocalFile::Remove('%s')\n", id.c_str());
  LogScope logScope;
  bool removed = false;
  std::string path;
  if (!IsValidFileId(id)) {
    LogPrintf("**not a local file id\n");
  } else if (!PersistentFilePath(id, path)) {
    Error(kErrWrite, "LocalFile::Remove: no per-user data folder");
  } else if (unlink(path.c_str()) == 0) {
    LogPrintf("deleted: %s\n", path.c_str());
    removed = true;
  } else {
    LogPrintf("DeleteFile failed GLE(%d): %s\n", errno, path.c_str());
  }
  return removed;
}

void LocalFileAPI::RemoveAll() {
  LogPrintf("LocalFile::RemoveAll() ---------\n");
  LogScope scope;
  std::string folder;
  if (!GetPersistentFolder(folder)) {
    Error(kErrWrite, "LocalFile::RemoveAll: no per-user data folder");
  } else {
    std::string prefix = m_pRoot ? m_pRoot->SessionTag() + "-" : std::string();
    ForEachFileId(folder, [&](const std::string& name) {
      if (name.compare(1, prefix.size(), prefix) != 0) return;
      std::string path = folder + name;
      // A file that cannot be deleted is logged and the loop goes on with the next one.
      if (unlink(path.c_str()) == 0)
        LogPrintf("deleted: %s\n", path.c_str());
      else
        LogPrintf("DeleteFile failed GLE(%d): %s\n", errno, path.c_str());
    });
  }
}

// Covers the files of every session, so it can delete those of another page that is still open.
// With 0 hours any file with an age above zero goes.
void LocalFileAPI::GlobalPurgeByAge(double hours) {
  LogPrintf("LocalFiles::GlobalPurgeByAge(%g)\n", hours);
  LogScope scope;
  std::string folder;
  if (!GetPersistentFolder(folder)) {
    Error(kErrWrite, "LocalFile::GlobalPurgeByAge: no per-user data folder");
  } else {
    // Only the system's own encrypted files: nothing else a user keeps there.
    ForEachFileId(folder, [&](const std::string& name) {
      std::string path = folder + name;
      struct stat st;
      // RegularFile must come first, since it fills st with the times that the age check reads.
      if (!RegularFile(path, st) || !FileAgeHours(name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, hours)) return;
      if (unlink(path.c_str()) == 0)
        LogPrintf("deleted: %s\n", path.c_str());
      else
        LogPrintf("delete failed GLE(%d): %s\n", errno, path.c_str());
    });
  }
}
