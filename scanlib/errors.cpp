// Error records per thread, the message table, reporting and the application
// title.
//
// The table of 16 thread records is shared by every thread and kept in
// most-recently-used order; one lock serialises every look-up and change.
// Readers get copies, so another thread's error can neither move nor
// overwrite the text a thread has read.
#include "scanlib/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scanlib/bounded_text.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {

// A seventeenth thread that touches its record pushes out the least recently used one. That
// thread's error is lost, and it starts again with an empty record the next time it asks.
constexpr int kThreadSlots = 16;
// Longer than a record's text, so the log can carry up to 511 characters of a message of which the
// record keeps 299.
constexpr int kMessageSize = 512;

// TWAIN return and condition codes (published values) that decide the hints.
constexpr unsigned kTwrcFailure = 1;
constexpr unsigned kTwrcCheckStatus = 2;
constexpr unsigned kTwrcCancel = 3;
constexpr unsigned kTwccOperationError = 5;
constexpr unsigned kTwccBadCap = 6;
constexpr unsigned kTwccBadValue = 10;
// This code and the three after it take no part in the hints; RecordDeviceError turns them into
// error codes 76 to 79.
constexpr unsigned kTwccPaperJam = 20;
constexpr unsigned kTwccPaperDoubleFeed = 21;
constexpr unsigned kTwccCheckDeviceOnline = 23;
constexpr unsigned kTwccInterlock = 24;

// Message formats by error code (ErrorCode names them); a %s takes the detail.
const char* const ErrorMessageTable[] = {
    "[no details available]",
    "",
    "DAT_CAPABILITY/MSG_GET failed",
    "Device rejected setting. Note: %s",
    "TWAIN Source Manager operation failed",
    "TWAIN operation failed - %s",
    "Image Transfer failed from %s",
    "",
    "Failed to initialize TWAIN Manager.",
    "Unable to open default TWAIN device: '%s'",
    "Invalid outside State 4: %s",  // 10
    "MSG_GET returned a NULL container handle.",
    "MSG_GET returned an invalid container handle.",
    "Returned container is not valid type.",
    "Returned container has invalid ItemType.",
    "Returned container is empty.",
    "TWAIN device supports none of the requested %s",
    "NIMBREL function called with invalid window handle. %s",
    "NIMBREL proxy window create failed.",
    "Operation cancelled by user.",
    "Resolution (DPI) rejected by TWAIN device.",  // 20
    "",
    "WYXJpeg.dll not found or failed to load.",
    "Fatal error in TWAIN device driver. %s",
    "Could not load System TWAIN Manager: '%s'",
    "No TWAIN device named '%s'",
    "Unable to open TWAIN device: '%s' (check power and connections.)",
    "TWAIN device not responding. Check power and connections.",
    "TWAIN image transfer failed (%s)",
    "Only grayscale and RGB color images can be saved as JPEG files.",
    "JPEG Quality level is outside the 1..100 range.",  // 30
    "Internal problem: Bad Dib detected %s",
    "Not a valid filename: '%s'",
    "File or folder not found: %s",
    "Unable to access file '%s'",
    "Not enough memory or internal error while processing: %s",
    "JPEG error:%s",
    "JPEG error:%s",
    "No pages were written to file.",
    "Cannot write file - '%s' format is not supported",
    "TIFF I/O failure: Could not load WYXTiff.dll",  // 40
    "TIFF error: %s",
    "%s",
    "WYXPdf.dll: %s",
    "Error converting image for output to GIF: %s.",
    "Error reading file: %s",
    "Invalid scan region (%s)",
    "Error writing to file: %s",
    "No TWAIN device is currently open (%s)",
    "Error converting image to 1-bit DCX: %s.",
    "Barcode recognition error (%s)",  // 50
    "Cannot read %s - unknown or unsupported format.",
    "Image of wrong type given to %s",
    "Error while printing",
    "DCX I/O failure: Could not load WYXDcx.dll.",
    "Invalid container from application. %s",
    "",
    "Invalid Nimbrel parameter value: %s",
    "Failure: %s",
    "DLL not found or could not load: %s",
    "File Transfer Error: %s",  // 60
    "Multipage output file still open: %s",
    "Improper shutdown: %s",
    "This DLL is the wrong version: %s",
    "OCR: %s",
    "%s only supported to PDF",
    "App Title set to two different values: %s",
    "Can't create folder: %s",
    "",
    "PDF Password not supplied or incorrect (%s)",
    "Cannot read PDF: Unsupported feature (%s)",  // 70
    "This PDF format is not supported. %s",
    "Cannot read PDF, looks invalid. (%s)",
    "Error (de)compressing PDF data. %s",
    "Not enough pages in %s",
    "Too many images to handle (%s)",
    "Paper jam reported by %s",
    "Double-feed reported by %s",
    "Communication error with %s",
    "Cover or door open: %s",
    "Invalid document handle (HDOC) %s",  // 80
    "Other TWAIN device already open: '%s'",
    "",
    "",
    "",
    "",
    "ZMT: %s",
    "Cryptographic error: %s",
};
// Only the number of entries is compared. Two messages swapped would still compile, so the order
// has to be kept in step with ErrorCode by hand.
static_assert(sizeof ErrorMessageTable / sizeof ErrorMessageTable[0] == kErrorCodeCount,
              "one message for every error code");

// Only the slots belong to threads. The saved TWAIN codes, the suppress flag and both titles are
// one set for the whole process, and every member is read or written with the lock held.
struct ErrorTable {
  std::mutex lock;
  ThreadErrorRecord slots[kThreadSlots] = {};
  unsigned errorTwrc = 0;
  unsigned errorTwcc = 0;
  bool suppress = false;
  char appTitle[kAppTitleSize] = "Application";
  char identityProductName[34] = "Application using Nimbrel";
};

// C++ runs the initialiser once even when several threads arrive first together. The table is
// never deleted, so static destructors and threads still running at exit can go on recording
// errors.
ErrorTable& Table() {
  static ErrorTable* table = new ErrorTable;  // lives until the process ends
  return *table;
}

// The calling thread's slot, moved to the front; a thread without one takes
// over the least recently used slot. Lock held; `created` tells the caller to
// log the take-over once the lock is released.
ThreadErrorRecord& FindSlot(ErrorTable& t, bool& created) {
  const DWORD self = GetCurrentThreadId();
  // Starts at the last slot, which is the least recently used one, so a search that finds nothing
  // already points at the slot to take over.
  int found = kThreadSlots - 1;
  created = true;
  for (int i = 0; i < kThreadSlots; ++i) {
    if (t.slots[i].threadId == self) {
      found = i;
      created = false;
      break;
    }
  }
  // The former owner's code and text are wiped here; otherwise the new thread would appear to have
  // an error it never recorded.
  if (created) {
    ThreadErrorRecord& taken = t.slots[kThreadSlots - 1];
    taken.threadId = self;
    taken.code = 0;
    taken.text[0] = 0;
  }
  // Copied out first because the shift overwrites this slot. With found = 3, slots 2, 1 and 0 move
  // to 3, 2 and 1, and the copy then goes to slot 0. With found = 0 nothing shifts.
  ThreadErrorRecord record = t.slots[found];
  for (int i = found; i > 0; --i) t.slots[i] = t.slots[i - 1];
  t.slots[0] = record;
  // The reference holds good only while the lock is held, since the next look-up by another thread
  // may shift the slots.
  return t.slots[0];
}

void LogNewThread(bool created) {
  if (created) LogText("-new thread [%d] error state\n", static_cast<int>(GetCurrentThreadId()));
}

// Runs `change` on the calling thread's record under the table lock.
template <class Change>
auto WithRecord(Change change) {
  ErrorTable& t = Table();
  bool created = false;
  // Declared before the lock guard and so destroyed after it: the mutex is released first and the
  // log line written second, on every way out.
  struct Logged {
    bool& created;
    ~Logged() { LogNewThread(created); }
  } logged{created};
  // std::mutex is not recursive, so `change` must not call anything that takes this lock again,
  // such as GetAppTitle or RecordError. Reading a record goes through here too and counts as a use
  // for the slot order.
  std::lock_guard<std::mutex> hold(t.lock);
  return change(t, FindSlot(t, created));
}

// Formats a message format with one detail, which may hold any text: the
// format is one of ours, the detail is never read as a format.
void FormatMessageText(char* out, size_t size, int code, const char* detail) {
  const char* format = ErrorMessageFormat(code);
  // Only the first %s is filled in. For code 25 the 23 characters up to and including the opening
  // quote are printed, then the detail, then the closing quote found at slot + 2.
  const char* slot = std::strstr(format, "%s");
  if (!slot) {
    // A format without %s drops the detail altogether, from the log line as well as from the
    // record.
    std::snprintf(out, size, "%s", format);
    return;
  }
  std::snprintf(out, size, "%.*s%s%s", static_cast<int>(slot - format), format, detail ? detail : "(null)",
                slot + 2);
}

// Appends to a record's text without passing its size.
void AppendToRecord(ThreadErrorRecord& r, const char* suffix) { AppendBounded(r.text, sizeof r.text, suffix); }

// Falls back to the decimal number when no name function is linked or it knows no name. The result
// may point into scratch, so scratch must outlive its use; 16 bytes hold any 32-bit value.
const char* NameOr(const char* (*name)(unsigned), unsigned code, char* scratch, size_t size) {
  if (name) {
    if (const char* text = name(code)) return text;
  }
  std::snprintf(scratch, size, "%u", code);
  return scratch;
}

// The hint that follows a TWAIN error's text.
std::string TwainHint(unsigned twrc, unsigned twcc) {
  const LibraryLinks& links = Links();
  char hint[128], rcName[16], ccName[16];
  // The order of these tests matters: the three known condition codes must come before the general
  // failure case, which would otherwise catch them.
  if (twrc == kTwrcFailure && twcc == kTwccOperationError) return "";  // the device has told the user
  if (twrc == kTwrcFailure && twcc == kTwccBadCap) return " (Feature not supported)";
  if (twrc == kTwrcFailure && twcc == kTwccBadValue) return " (Not a valid value)";
  if (twrc == kTwrcFailure && twcc != 0) {
    std::snprintf(hint, sizeof hint, " (%s)", NameOr(links.twccName, twcc, ccName, sizeof ccName));
    return hint;
  }
  // Applies whatever the condition code is. What is left, such as a cancel or a failure with
  // condition code 0, gets both codes, for example " (0, 0)" when both are 0 and no names are
  // linked.
  if (twrc == kTwrcCheckStatus) return " (Exact value not supported, using nearest value)";
  std::snprintf(hint, sizeof hint, " (%s, %s)", NameOr(links.twrcName, twrc, rcName, sizeof rcName),
                NameOr(links.twccName, twcc, ccName, sizeof ccName));
  return hint;
}

// One buffer per thread, so the pointer handed out by TWAIN_LastErrorText is not overwritten by
// another thread's call.
thread_local char t_lastErrorText[kErrorTextSize];
thread_local char t_appTitle[kAppTitleSize];

void ShowInBox(const char* text) {
  // A copy of its own, because the message box runs a message loop in which this thread may call
  // GetAppTitle again and rewrite the shared buffer. The table lock must not be held here, as
  // GetAppTitle takes it.
  char title[kAppTitleSize];
  std::snprintf(title, sizeof title, "%s", GetAppTitle());
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

const char* ErrorMessageFormat(int code) {
  // An out-of-range code gives an empty format, so RecordError still stores the code but with an
  // empty text.
  if (code < 0 || code >= kErrorCodeCount) return "";
  return ErrorMessageTable[code];
}

ThreadErrorRecord GetThreadErrorRecord() {
  return WithRecord([](ErrorTable&, ThreadErrorRecord& r) { return r; });
}

// The slot stays with the thread. A cleared record reads "Success - No error.", while one just
// created has an empty text; both have code 0, so test the code and not the text.
void ClearThreadError() {
  WithRecord([](ErrorTable&, ThreadErrorRecord& r) {
    r.code = 0;
    std::snprintf(r.text, sizeof r.text, "%s", "Success - No error.");
  });
}

void AdoptThreadError(const ThreadErrorRecord& record) {
  WithRecord([&](ErrorTable&, ThreadErrorRecord& r) {
    // threadId is left alone on purpose: copying the whole record would hand this slot to the
    // other thread. An error already recorded here is replaced, unlike in RecordError.
    r.code = record.code;
    CopyBounded(r.text, sizeof r.text, record.text);
  });
}

int RecordError(int code, const char* detail) {
  char message[kMessageSize];
  FormatMessageText(message, sizeof message, code, detail);
  LogEndLine();
  LogText("**RecordError: %s\n", message);
  LogFlush();
  WithRecord([&](ErrorTable& t, ThreadErrorRecord& r) {
    // The first error wins, since later ones are often consequences of it. The saved TWAIN codes
    // are then left as they were too. Recording code 0 does not block a later error.
    if (r.code != 0) return;
    r.code = code;
    CopyBounded(r.text, sizeof r.text, message);
    // Codes 2 to 9 and 26 alone fetch the TWAIN codes and gain a hint. The hint is added to the
    // record only, after the log line was written, and is cut if the text is already near 299
    // characters.
    if ((code >= kErrCapabilityGet && code <= kErrOpenDefaultDevice) || code == kErrOpenDevice) {
      const LibraryLinks& links = Links();
      t.errorTwrc = links.lastTwrc ? links.lastTwrc() : 0;
      t.errorTwcc = links.lastTwcc ? links.lastTwcc() : 0;
      AppendToRecord(r, TwainHint(t.errorTwrc, t.errorTwcc).c_str());
    }
  });
  return 0;
}

int RecordErrorF(int code, const char* format, ...) {
  char detail[kErrorTextSize] = "";
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
  }
  // A null format is passed on as a null detail and so reads "(null)", whereas a format that
  // yields nothing gives an empty detail.
  return RecordError(code, format ? detail : nullptr);
}

int RecordErrorW(int code, const WCHAR* detail) {
  if (!detail) return RecordError(code, nullptr);
  char text[256] = "";
  // With a length of -1 the size returned counts the terminator, so a text of 255 bytes gives 256
  // and just fits. A failed conversion returns 0 and leaves the detail empty.
  int n = WideCharToMultiByte(CP_ACP, 0, detail, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0 && n <= static_cast<int>(sizeof text)) {
    WideCharToMultiByte(CP_ACP, 0, detail, -1, text, sizeof text, nullptr, nullptr);
  } else if (n > 0) {
    // Keep the first 255 characters.
    std::wstring head(detail, detail + 255);
    WideCharToMultiByte(CP_ACP, 0, head.c_str(), -1, text, sizeof text, nullptr, nullptr);
  }
  return RecordError(code, text);
}

void ReportUrgentError(int code, const char* detail) {
  LogScope logScope;
  LogText("ReportUrgentError\n");
  // Without this reset RecordError would keep an earlier error, and the box would show that one
  // instead. The earlier error is not restored afterwards.
  WithRecord([](ErrorTable&, ThreadErrorRecord& r) { r.code = 0; });
  RecordError(code, detail);
  ReportErrorUnconditionally();
  ClearThreadError();
}

void ReportErrorUnconditionally() {
  LogText("ReportErrorUnconditionally\n");
  // Works on a copy, so the table lock is free while the box is open and other threads can go on
  // recording.
  ThreadErrorRecord r = GetThreadErrorRecord();
  if (r.code != 0) ShowInBox(r.text);
}

void ErrorBox(const char* text) {
  if (!text) text = "";
  if (ErrorMessagesSuppressed()) {
    LogText("ErrorBox ** SUPPRESSED **\nMsg: %s\n", text);
    return;
  }
  LogText("ErrorBox\nMsg: %s\n", text);
  ShowInBox(text);
}

void ReportLastError(const char* text) {
  LogText("ReportLastError\n");
  LogScope logScope;
  ThreadErrorRecord r = GetThreadErrorRecord();
  char message[kMessageSize];
  const char* caller = text ? text : "";
  // The caller's part is capped at 256 characters so that it cannot crowd out the error: even then
  // 254 characters of the recorded text fit in the 511 available.
  std::snprintf(message, sizeof message, "%.256s%s%s", caller, *caller ? "\n" : "", r.text);
  unsigned twrc, twcc;
  {
    ErrorTable& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    // Both codes are read under one hold of the lock, so they belong to the same error. They are
    // process-wide and may have been saved by another thread.
    twrc = t.errorTwrc;
    twcc = t.errorTwcc;
  }
  switch (r.code) {
    case kErrNone:
      break;
    case kErrCapabilityGet:
    case kErrSettingRejected:
    case kErrManagerOperation:
    case kErrTwainOperation:
    case kErrImageTransfer:
    case kErrOpenDefaultDevice:
    case kErrResolutionRejected:
    case kErrOpenDevice:
    case kErrNotResponding:
      // An operation error has already been shown to the user by the device, and a cancel was the
      // user's own choice, so neither gets a second box; both are still logged.
      if (twrc == kTwrcFailure && twcc == kTwccOperationError) {
        LogText("TWRC_FAILURE, TWCC_OPERATIONERROR\n");
        LogText("ReportLastError suppressing: %s\n", message);
      } else if (twrc == kTwrcCancel) {
        LogText("TWRC_CANCEL\n");
        LogText("ReportLastError suppressing: %s\n", message);
      } else {
        ErrorBox(message);
      }
      break;
    default:
      ErrorBox(message);
      break;
  }
  // While messages are suppressed the error stays recorded, so the application can still read it
  // with TWAIN_LastErrorCode and must clear it itself before a new one can be recorded.
  if (!ErrorMessagesSuppressed()) ClearThreadError();
}

void TWAIN_ReportLastError(const char* text) {
  LogTwainEntry("%s", "");
  ReportLastError(text);
}

int SuppressErrorMessages(int on) {
  ErrorTable& t = Table();
  int previous;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    // Read and replaced under one hold of the lock, so the value returned is the one this call
    // replaced and can be passed back to restore it.
    previous = t.suppress ? 1 : 0;
    t.suppress = on != 0;
  }
  LogText("SuppressErrorMessages(%d) => %d\n", on, previous);
  return previous;
}

int TWAIN_SuppressErrorMessages(int on) {
  LogTwainEntry("%s", "");
  return SuppressErrorMessages(on);
}

int ErrorMessagesSuppressed() {
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.suppress ? 1 : 0;
}

int TWAIN_LastErrorCode() { return GetThreadErrorRecord().code; }

const char* TWAIN_LastErrorText() {
  ThreadErrorRecord r = GetThreadErrorRecord();
  std::memcpy(t_lastErrorText, r.text, sizeof t_lastErrorText);
  return t_lastErrorText;
}

void TWAIN_ClearError() {
  LogTwainEntry("ClearError\n");
  ClearThreadError();
}

int TWAIN_RecordError(int code, const char* detail) {
  LogTwainEntry("RecordError\n");
  return RecordError(code, detail);
}

void RecordDeviceError(int defaultCode) {
  const LibraryLinks& links = Links();
  unsigned twrc = links.lastTwrc ? links.lastTwrc() : 0;
  unsigned twcc = links.lastTwcc ? links.lastTwcc() : 0;
  // Tested before the condition codes, so a cancel is recorded as 19 even if a paper jam code is
  // also present.
  if (twrc == kTwrcCancel) {
    RecordError(kErrCancelled, nullptr);
    return;
  }
  // The return code is not consulted here. With default 5 or 6, RecordError adds a hint and saves
  // the TWAIN codes; 76 to 79 lie outside its range and get neither.
  int code = twcc == kTwccPaperJam             ? kErrPaperJam
             : twcc == kTwccPaperDoubleFeed    ? kErrDoubleFeed
             : twcc == kTwccCheckDeviceOnline  ? kErrCommunication
             : twcc == kTwccInterlock          ? kErrCoverOpen
                                               : defaultCode;
  // A missing or null product name becomes an empty string, which keeps "(null)" out of the
  // message.
  const char* source = links.openSourceProductName ? links.openSourceProductName() : "";
  RecordError(code, source ? source : "");
}

void RecordNullStringError(const char* apiName) {
  char text[kMessageSize];
  std::snprintf(text, sizeof text, "TWAIN_%s called with null or uninitialized string", apiName ? apiName : "");
  // Goes through the urgent path, so the box appears even when messages are suppressed, and any
  // error the thread had is gone afterwards.
  ReportUrgentError(kErrParameter, text);
}

// Clearing a thread's error does not reset this value; it stays until the next TWAIN error is
// saved or ClearSavedTwainCodes runs. ErrorTwcc locks separately, so another thread may save a new
// pair between the two calls.
int ErrorTwrc() {
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return static_cast<int>(t.errorTwrc);
}

int ErrorTwcc() {
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return static_cast<int>(t.errorTwcc);
}

void ClearSavedTwainCodes() {
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.errorTwrc = 0;
  t.errorTwcc = 0;
}

void SetAppTitle(const char* title) {
  if (!title) title = "";
  LogText("SetAppTitle(%s)\n", title);
  LogScope logScope;
  ErrorTable& t = Table();
  char current[kAppTitleSize];
  {
    // The title is copied out and the lock released, because ReportUrgentError below takes the
    // same lock and opens a message box.
    std::lock_guard<std::mutex> hold(t.lock);
    std::memcpy(current, t.appTitle, sizeof current);
  }
  if (std::strcmp(current, title) != 0) {
    // Going from "Application" to "A" is silent, and so is "A" to "". Going from "A" to "B"
    // reports code 66 with the detail 'A' vs 'B', in a box still titled "A", and "B" is then
    // stored all the same.
    if (*current && *title && std::strcmp(current, "Application") != 0) {
      // Room for two titles of 199 characters, the quotes and " vs ": 406 characters and the
      // terminator.
      char detail[2 * kAppTitleSize + 8];
      std::snprintf(detail, sizeof detail, "'%s' vs '%s'", current, title);
      ReportUrgentError(kErrAppTitle, detail);
    }
    std::lock_guard<std::mutex> hold(t.lock);
    CopyBounded(t.appTitle, sizeof t.appTitle, title);
    CopyBounded(t.identityProductName, sizeof t.identityProductName, title);
  }
}

void TWAIN_SetAppTitle(const char* title) {
  LogTwainEntry("%s", "");
  SetAppTitle(title);
}

const char* GetAppTitle() {
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  // Copied under the lock, so a title being set meanwhile is never seen half written. The next
  // call on this thread rewrites the buffer.
  std::memcpy(t_appTitle, t.appTitle, sizeof t_appTitle);
  return t_appTitle;
}

const char* AppIdentityProductName() {
  thread_local char name[34];
  ErrorTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  std::memcpy(name, t.identityProductName, sizeof name);
  return name;
}
