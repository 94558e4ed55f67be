// URL download over libcurl's easy interface. See download.h.
//
// The ten easy-interface functions are fetched by name from the download
// library; the transfer runs synchronously on the calling thread with its own
// handle, and the body collects in a growing heap buffer that is freed on
// every path.
#include "scanlib/download.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "scanlib/errors.h"
#include "scanlib/files/file_dispatch.h"
#include "scanlib/files/sibling_bindings.h"
#include "scanlib/log.h"

namespace {


// Fetches a document from a web or FTP address into memory and turns its pages into bitmaps.
// DibArrayFromURL drives the work: it checks the address, binds the library through LoadWYXCurl,
// sets up a new handle with SetOptions, runs the transfer and hands the collected bytes to
// ExtractPages. While the transfer runs, libcurl calls CurlWriteCallback, which applies the limits
// and lets Grow enlarge the buffer. The function table and the two limits are shared by all
// threads, and the table must be filled before a transfer uses it. Failures go into the thread's
// error record, which decides the final result.
constexpr const char* kCurlFile = "WYXCurl.dll";
// libcurl's own file name, when no sibling of the product family is present.
constexpr const char* kCurlOwnName = "libcurl.so.4";

// The numeric options are declared long because curl_easy_setopt is variadic and reads a long for
// them; a plain int would be passed with the wrong width where the two differ.
constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than this many bytes per second for this long is dropped.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr size_t kDefaultSizeLimit = size_t(256) << 20;
// Applied to the first request and to redirects alike, so a server cannot redirect the transfer to
// another scheme such as file.
constexpr const char* kProtocols = "http,https,ftp";

// A non-null module marks the table as loaded. LoadWYXCurl assigns the table only when all ten
// entry points were found, so code that runs after it succeeded can call the pointers without
// testing them.
struct CurlFunctions {
  HMODULE module = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  void* formadd = nullptr;   // required, never called
  void* formfree = nullptr;  // required, never called
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  char* (*version)() = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void* slist_free_all = nullptr;  // required, never called
  void* slist_append = nullptr;    // required, never called
};

CurlFunctions g_curl;
std::mutex g_curlLock;
// Atomic because a setter may run on one thread while a transfer on another reads the limit.
std::atomic<size_t> g_sizeLimit{kDefaultSizeLimit};
std::atomic<size_t> g_memoryLimit{0};

// The received body: size bytes are filled out of capacity allocated. There is no destructor, so
// DibArrayFromURL frees data itself.
struct Download {
  BYTE* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool refused = false;  // the callback stopped the transfer and recorded why
};


// Makes room for need bytes in total, not need more. Capacity starts at 64 KB and doubles: a need
// of 200,000 goes from 65,536 through 131,072 to 262,144, which keeps the number of reallocations
// small.
bool Grow(Download& d, size_t need) {
  size_t limit = g_memoryLimit.load();
  if (limit && need > limit) return false;
  size_t capacity = d.capacity ? d.capacity : 64 * 1024;
  while (capacity < need) capacity *= 2;
  // Capping cannot cut below need, because a need above the limit was already turned down.
  if (limit && capacity > limit) capacity = limit;
  // The result goes into its own variable because a failed realloc leaves the old block allocated;
  // d.data must still point to it so that it can be freed.
  BYTE* grown = (BYTE*)realloc(d.data, capacity);
  if (!grown) return false;
  d.data = grown;
  d.capacity = capacity;
  return true;
}

// Called by libcurl for each piece of the body. Returning a number other than the bytes offered
// makes libcurl stop with a write error, which is how both refusals end the transfer.
size_t CurlWriteCallback(char* data, size_t itemSize, size_t itemCount, void* user) {
  Download& d = *(Download*)user;
  size_t chunk = itemSize * itemCount;
  // Dividing back shows whether the product wrapped around; if it did, the largest value stands in
  // so that the size test sees a huge piece rather than a small one.
  if (itemSize && chunk / itemSize != itemCount) chunk = SIZE_MAX;
  // Written as a subtraction so that the sum cannot overflow. With a limit of 100 and 70 bytes
  // held, a piece of 30 fits exactly (70 > 70 is false) and a piece of 40 is refused (70 > 60).
  if (chunk > g_sizeLimit.load() || d.size > g_sizeLimit.load() - chunk) {
    RecordError(kErrFileTransfer, "file download larger than the size limit");
    d.refused = true;
    return 0;
  }
  if (d.size + chunk > d.capacity && !Grow(d, d.size + chunk)) {
    RecordError(kErrMemory, "file download");
    d.refused = true;
    return 0;
  }
  memcpy(d.data + d.size, data, chunk);
  d.size += chunk;
  return chunk;
}

bool StartsWithNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, strlen(prefix)) == 0; }

// Sets the transfer's options; false when one of the safety options was not
// accepted (the transfer is then not run).
bool SetOptions(CURL* curl, const char* url, Download* download, char* detail) {
  auto& f = g_curl;
  // The chain stops at the first option that fails. The error buffer comes first so that libcurl
  // has a place for its message from then on.
  bool ok = f.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  // A libcurl that does not know these string options returns an error, so the transfer is not run
  // rather than run without the restriction.
  ok = ok && f.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWriteCallback) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_WRITEDATA, download) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds) == CURLE_OK;
  // Lets libcurl refuse early when the server announces the size; the callback counts the bytes
  // that really arrive. The cast matters because this option reads a curl_off_t from the variadic
  // arguments.
  ok = ok && f.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)g_sizeLimit.load()) == CURLE_OK;
  ok = ok && f.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  // The value 2 is the one that requires the certificate to match the host name.
  ok = ok && f.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // The transfer runs on a worker thread: no signals for name lookups.
  ok = ok && f.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  return ok;
}

// Loads the pages of the downloaded bytes; see DibArrayFromURL.
int ExtractPages(const Download& d, const char* loggedUrl, HDIB* array, int first, int count) {
  LogPrintf("extracting pages...\n");
  if (first <= 0) return DIB_LoadArrayFromBuffer(array, count, d.data, d.size);
  int pages = BufferPageCount(d.data, d.size);
  // Asking past the end shortens the request: with 5 pages, first 3 and count 4, count becomes 2.
  // Starting exactly at the end gives 0 pages and no error here; starting beyond it makes count
  // negative.
  if (pages < first + count) count = pages - first;
  if (count < 0) {
    RecordError(kErrNotEnoughPages, loggedUrl);
    return -1;
  }
  int loaded = 0;
  while (loaded < count) {
    HDIB page = DIB_LoadPageFromBuffer(d.data, d.size, first + loaded);
    if (!page) break;
    array[loaded++] = page;
  }
  return loaded == count ? count : -1;
}

}  // namespace

// Copies the address in three parts: scheme, host without user information, and path. For example,
// u:p@host/a?k=1 becomes host/a?... in the log.
const char* RedactedUrl(const char* url, char* out, size_t size) {
  if (!out || size == 0) return "";
  out[0] = 0;
  if (!url) return out;
  const char* scheme = strstr(url, "://");
  const char* host = scheme ? scheme + 3 : url;
  // Limiting the search to the host part keeps an @ in the path or query from being taken for the
  // end of the user information.
  size_t hostEnd = strcspn(host, "/?#");
  const char* at = nullptr;
  // The last @ counts, so a password that itself contains an @ is removed whole.
  for (const char* p = host; p < host + hostEnd; ++p)
    if (*p == '@') at = p;
  std::string text(url, (size_t)(host - url));
  text.append(at ? at + 1 : host, (size_t)(host + hostEnd - (at ? at + 1 : host)));
  const char* rest = host + hostEnd;
  size_t pathLength = strcspn(rest, "?#");
  text.append(rest, pathLength);
  if (rest[pathLength]) text += "?...";
  snprintf(out, size, "%s", text.c_str());
  return out;
}

void SetDownloadSizeLimit(size_t bytes) { g_sizeLimit = bytes; }
size_t DownloadSizeLimit() { return g_sizeLimit; }
void SetDownloadMemoryLimitForTests(size_t bytes) { g_memoryLimit = bytes; }

// Safe to call before every transfer: after one success it returns at once, while a failure is not
// remembered and the next call tries again.
bool LoadWYXCurl() {
  std::lock_guard<std::mutex> hold(g_curlLock);
  if (g_curl.module) return true;
  HMODULE module = LoadSiblingDll(kCurlFile);
  if (!module) module = LoadLibraryA(kCurlOwnName);
  if (!module) {
    RecordErrorF(kErrFileTransfer, "Could not load %s (GLE %d)", kCurlFile, (int)GetLastError());
    return false;
  }
  // Filled as a local table so that g_curl stays empty if an entry point is missing.
  CurlFunctions f;
  f.module = module;
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {
      {"curl_easy_init", (void**)&f.easy_init},         {"curl_easy_setopt", (void**)&f.easy_setopt},
      {"curl_formadd", &f.formadd},                     {"curl_formfree", &f.formfree},
      {"curl_easy_perform", (void**)&f.easy_perform},   {"curl_easy_cleanup", (void**)&f.easy_cleanup},
      {"curl_version", (void**)&f.version},             {"curl_easy_strerror", (void**)&f.easy_strerror},
      {"curl_slist_free_all", &f.slist_free_all},       {"curl_slist_append", &f.slist_append},
  };
  bool complete = true;
  for (const Entry& e : entries) {
    *e.slot = (void*)GetProcAddress(module, e.name);
    complete = complete && *e.slot;
  }
  if (f.version) LogPrintf("WYXCurl version %s\n", f.version());
  if (!complete) {
    FreeLibrary(module);
    RecordError(kErrFileTransfer, "WYXCurl.dll missing entry point");
    return false;
  }
  g_curl = f;
  return true;
}

int DibArrayFromURL(const char* url, HDIB* array, int first, int count) {
  char logged[1024];
  LogEndLine();
  LogPrintf("DibArrayFromURL(\"%s\", 0x%p, start=%d count=%d)\n", RedactedUrl(url, logged, sizeof logged),
            (void*)array, first, count);
  LogScope scope;
  ClearThreadError();
  // Cleared before any check, so after an early error the caller finds null in each slot instead
  // of old handles.
  if (array)
    for (int i = 0; i < count; ++i) array[i] = nullptr;
  int result = 0;
  if (!url) {
    RecordError(kErrParameter, "DibArrayFromURL: NULL URL");
  } else if (!array) {
    RecordError(kErrParameter, "DibArrayFromURL: NULL array ptr");
  } else {
    while (*url == ' ' || *url == '\t') ++url;
    if (!StartsWithNoCase(url, "http:") && !StartsWithNoCase(url, "https:") && !StartsWithNoCase(url, "ftp:")) {
      RecordError(kErrParameter, "DibArrayFromURL: not an http, https or ftp address");
    } else if (LoadWYXCurl()) {
      Download download;
      // Declared outside the try block so that the handle can still be cleaned up after an
      // exception.
      CURL* curl = nullptr;
      try {
        char detail[CURL_ERROR_SIZE + 1] = "";  // 256 bytes with room for the end
        curl = g_curl.easy_init();
        if (!curl) {
          RecordError(kErrFileTransfer, "curl_easy_init failed");
        } else if (!SetOptions(curl, url, &download, detail)) {
          RecordError(kErrFileTransfer, "download options not accepted");
        } else {
          LogPrintf("downloading...\n");
          CURLcode rc = g_curl.easy_perform(curl);
          LogPrintf("WYXCurl_perform => %d\n", (int)rc);
          if (rc != CURLE_OK) {
            LogPrintf("WYXCurl_perform failed, details:\n");
            LogScope detailScope;
            LogPrintf("%s\n", detail);
            detailScope.Leave();
            RecordErrorF(kErrFileTransfer, "%s (%s)", g_curl.easy_strerror(rc), detail);
          } else {
            result = ExtractPages(download, logged, array, first, count);
          }
        }
      } catch (...) {
        LogPrintf("**Exception (0x%08x)\n", 0xE06D7363u);
        RecordError(kErrFailure, "libcurl crash");
      }
      if (curl) g_curl.easy_cleanup(curl);
      free(download.data);
    }
  }
  scope.Leave();
  // An error recorded on this thread since ClearThreadError overrides the page count, so even a
  // full load returns -1 if a step recorded an error.
  if (GetThreadErrorRecord().code != 0) result = -1;
  LogPrintf("DibArrayFromURL => %d\n", result);
  return result;
}
