// The library's log: the line buffer, the writer with its thread markers and
// indentation, the log file and the log viewer's socket.
//
// Text goes into a 1024-byte buffer that is flushed to the sinks when full, on
// explicit flushes, after every whole line while a viewer listens, and after
// every entry when the level has the flush bit. While no sink takes data the
// log is inactive and every call returns before formatting anything; the
// viewer's socket is looked for at most every 2000 ms.
//
// The viewer listens on a Unix-domain socket "Quorin-log" in the per-user
// runtime folder. A listener that does not run as this user is refused, so
// the log never reaches another user.
#include "scanlib/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/private_folders.h"

namespace {

constexpr int kBufferSize = 1024;
constexpr int kFormatSize = 8192;
constexpr DWORD kPipeCheckInterval = 2000;  // ms between looks for the viewer
constexpr int kPathSize = 260;
const char kLogFileName[] = "nimbrel.log";
const char kPipeName[] = "Quorin-log";

struct LogState {
  char buffer[kBufferSize];
  int pending = 0;
  bool atLineStart = true;
  std::atomic<int> active{1};
  FILE* file = nullptr;
  char target[kPathSize] = "";
  std::atomic<int> pipe{-1};
  std::atomic<DWORD> lastPipeCheck{0};
  std::atomic<int> level{0};
  LONG indent = 0;
  DWORD lastThread = 0;
  HANDLE mutex = nullptr;
};

LogState& State() {
  static LogState* state = new LogState;  // lives until the process ends
  return *state;
}

std::mutex& MutexCreationLock() {
  static std::mutex lock;
  return lock;
}

HANDLE LogMutex() {
  LogState& s = State();
  std::lock_guard<std::mutex> hold(MutexCreationLock());
  if (!s.mutex) s.mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return s.mutex;
}

// Holds the log mutex for a scope.
class Hold {
 public:
  Hold() : mutex_(LogMutex()) { WaitForSingleObject(mutex_, INFINITE); }
  ~Hold() { ReleaseMutex(mutex_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  HANDLE mutex_;
};

void ClosePipe(LogState& s) {
  int fd = s.pipe.exchange(-1);
  if (fd >= 0) close(fd);
}

// Mutex held.
void FlushBuffer(LogState& s) {
  if (s.pending == 0) return;
  s.buffer[s.pending] = 0;
  s.active = 0;
  int fd = s.pipe.load();
  if (fd >= 0) {
    bool ok = true;
    for (int sent = 0; ok && sent < s.pending;) {
      ssize_t n = send(fd, s.buffer + sent, static_cast<size_t>(s.pending - sent), MSG_NOSIGNAL);
      if (n <= 0) ok = false;
      else sent += static_cast<int>(n);
    }
    if (ok) s.active = 1;
    else ClosePipe(s);
  }
  if (s.file) {
    std::fwrite(s.buffer, 1, static_cast<size_t>(s.pending), s.file);
    s.active = 1;
  }
  s.pending = 0;
}

// Mutex held.
void AddChar(LogState& s, char c) {
  if (s.pending >= kBufferSize - 1) FlushBuffer(s);
  s.buffer[s.pending++] = c;
  s.atLineStart = c == '\n';
}

void AddRaw(LogState& s, const char* text) {
  for (; *text; ++text) AddChar(s, *text);
}

// Writes a text with thread markers and indentation. Mutex held.
void WriteText(LogState& s, const char* text) {
  if (__atomic_load_n(&s.indent, __ATOMIC_SEQ_CST) < 0) {
    InterlockedExchange(&s.indent, 0);
    WriteText(s, "**nIndent fixed**\n");
  }
  const DWORD self = GetCurrentThreadId();
  const char* p = text;
  while (*p) {
    if (s.atLineStart) {
      if (self != s.lastThread) {
        s.lastThread = self;
        char marker[32];
        std::snprintf(marker, sizeof marker, "[THREAD %d]\n", static_cast<int>(self));
        AddRaw(s, marker);
      }
      if (*p != '\n') {
        LONG positions = 3 * __atomic_load_n(&s.indent, __ATOMIC_SEQ_CST);
        for (LONG i = 0; i < positions; ++i) AddChar(s, i % 3 == 0 ? '.' : ' ');
      }
    }
    while (*p) {
      char c = *p++;
      AddChar(s, c);
      if (c == '\n') break;
    }
  }
  size_t length = std::strlen(text);
  if (s.pipe.load() >= 0 && length > 0 && text[length - 1] == '\n') FlushBuffer(s);
  if (s.level.load() & kLogFlushEachEntry) {
    FlushBuffer(s);
    if (s.file) std::fflush(s.file);
  }
}

// Formats into `out` (kFormatSize bytes) after `prefix`; a format without
// '%' is taken as it is.
const char* Format(char* out, const char* prefix, const char* format, va_list args) {
  size_t used = std::strlen(prefix);
  std::memcpy(out, prefix, used + 1);
  if (!format) return out;
  if (!std::strchr(format, '%')) {
    std::snprintf(out + used, kFormatSize - used, "%s", format);
    return out;
  }
  std::vsnprintf(out + used, kFormatSize - used, format, args);
  return out;
}

// Writes a formatted entry; returns the number of characters taken.
int WriteFormatted(const char* prefix, bool endLineFirst, const char* format, va_list args) {
  LogState& s = State();
  if (!s.active) return 0;
  char text[kFormatSize];
  Format(text, prefix, format, args);
  Hold hold;
  if (endLineFirst && !s.atLineStart) AddChar(s, '\n');
  WriteText(s, text);
  return static_cast<int>(std::strlen(text));
}

// Opens a log file in a folder without following a link at its name; 0600.
FILE* OpenLogFile(const std::string& folder, char* target) {
  if (folder.empty() || !EnsurePrivateFolder(folder, false)) return nullptr;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += kLogFileName;
  if (path.size() >= kPathSize) return nullptr;
  std::snprintf(target, kPathSize, "%s", path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w");
  if (!file) close(fd);
  return file;
}

// Connects to the viewer's socket. Returns the socket, or -1 with the
// Windows-style reason in `error` (ERROR_FILE_NOT_FOUND when nobody listens).
int ConnectToViewer(DWORD& error) {
  error = ERROR_FILE_NOT_FOUND;
  std::string folder = PrivateRuntimeFolder();
  if (folder.empty()) return -1;
  std::string path = folder + "/" + kPipeName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int e = errno;
    close(fd);
    error = (e == ENOENT || e == ECONNREFUSED) ? ERROR_FILE_NOT_FOUND
            : e == EACCES                      ? ERROR_ACCESS_DENIED
                                               : ERROR_PIPE_BUSY;
    return -1;
  }
  // Only a listener running as this user may read the log.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    return -1;
  }
  // A viewer that stops reading must not stall the library for long.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  error = NO_ERROR;
  return fd;
}

}  // namespace

void LogCheckPipe() {
  LogState& s = State();
  if (s.pipe.load() >= 0) return;
  DWORD now = GetTickCount();
  if (static_cast<DWORD>(now - s.lastPipeCheck) < kPipeCheckInterval) return;
  bool opened = false;
  {
    Hold hold;
    if (s.pipe.load() >= 0 || static_cast<DWORD>(now - s.lastPipeCheck) < kPipeCheckInterval) return;
    DWORD error = NO_ERROR;
    int fd = ConnectToViewer(error);
    if (fd >= 0) {
      s.pipe = fd;
      s.active = 1;
      opened = true;
    } else if (error != ERROR_FILE_NOT_FOUND) {
      char line[64];
      std::snprintf(line, sizeof line, "*Pipe Check: GLE(%d)\n", static_cast<int>(error));
      if (s.active) WriteText(s, line);
    }
    s.lastPipeCheck = now;
  }
  if (opened) LogHeader();
}

namespace {

// The formatting half LogText and LogPrintf share.
int LogTextV(const char* format, va_list args) {
  LogCheckPipe();
  return WriteFormatted("", false, format, args);
}

}  // namespace

int LogText(const char* format, ...) {
  if (!format) return 0;
  va_list args;
  va_start(args, format);
  int n = LogTextV(format, args);
  va_end(args);
  return n;
}

int LogPrintf(const char* format, ...) {
  if (!LibraryEverAttached()) {
    MessageBoxA(nullptr,
                "Nimbrel called before being initialized.\nIf you are statically linking to Nimbrel, please "
                "make\nNIMBREL_Attach() your first Nimbrel call, and \nNIMBREL_Detach() your last.",
                "Nimbrel Pro 3", MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND);
    NIMBREL_Attach();
  }
  if (!format) {
    LogFlush();
    return 0;
  }
  va_list args;
  va_start(args, format);
  int n = LogTextV(format, args);
  va_end(args);
  return n;
}

void LogTwainEntry(const char* format, ...) {
  LogCheckPipe();
  va_list args;
  va_start(args, format);
  WriteFormatted("TWAIN_", true, format, args);
  va_end(args);
}

void LogDibEntry(const char* format, ...) {
  LogCheckPipe();
  va_list args;
  va_start(args, format);
  WriteFormatted("DIB_", true, format, args);
  va_end(args);
}

void LogAppLine(const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  bool ended = n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r');
  LogText("[%s] %s%s", GetAppTitle(), text, ended ? "" : "\n");
}

void LogEndLine() {
  LogState& s = State();
  Hold hold;
  if (!s.atLineStart) AddChar(s, '\n');
}

void LogFlush() {
  LogState& s = State();
  Hold hold;
  FlushBuffer(s);
  if (s.file) std::fflush(s.file);
}

bool LogIsActive() { return State().active != 0; }

void IncrementLogIndent() { InterlockedIncrement(&State().indent); }
void DecrementLogIndent() { InterlockedDecrement(&State().indent); }
void LogEnter() { IncrementLogIndent(); }
void LogLeave() { DecrementLogIndent(); }

int LogSetLevel(int level) {
  LogState& s = State();
  Hold hold;
  if (level > 0) {
    bool wasOpen = s.file != nullptr;
    if (!wasOpen) {
      s.file = OpenLogFile(LogFolderSetting(), s.target);
      if (!s.file) s.file = OpenLogFile(PrivateRuntimeFolder(), s.target);
      if (s.file) std::setvbuf(s.file, nullptr, _IONBF, 0);
    }
    s.level = level;
    s.active = 1;
    return wasOpen ? 0 : 1;
  }
  FlushBuffer(s);
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
  s.level = level;
  return 1;
}

int LogGetLevel() { return State().level.load(); }

const char* LogTarget() { return State().target; }

namespace {

// Sets the level and logs the switch, as an API entry line or as the rest of
// an open line.
void SwitchLogFile(int level, bool entryLine) {
  auto logSwitch = [&](int value) {
    if (entryLine) LogTwainEntry("LogFile(%d)\n", value);
    else LogText("LogFile(%d)\n", value);
  };
  if (level != 0) {
    int opened = LogSetLevel(level);
    logSwitch(level);
    if (opened) LogHeader();
    LogFlush();
    return;
  }
  logSwitch(0);
  LogText("------ End of log ------\n");
  LogSetLevel(0);
}

}  // namespace

void LogFileLevel(int level) { SwitchLogFile(level, false); }

void TWAIN_LogFile(int level) { SwitchLogFile(level, true); }

void LogInitialize() {
  LogState& s = State();
  {
    Hold hold;
    s.pending = 0;
  }
  LogText("LogInitialize\n");
}

void LogShutdown() {
  LogState& s = State();
  LogEndLine();
  LogText("LogShutdown\n");
  LogFlush();
  std::lock_guard<std::mutex> hold(MutexCreationLock());
  ClosePipe(s);
  if (s.mutex) {
    CloseHandle(s.mutex);
    s.mutex = nullptr;
  }
}
