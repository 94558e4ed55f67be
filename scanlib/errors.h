// Error records: every library function that fails records (code, text) for
// the calling thread. One process-wide table of 16 thread records in
// most-recently-used order; the first error of a thread stays until cleared.
//
//   Recording:   RecordError, RecordErrorF, RecordErrorW, TWAIN_RecordError,
//                RecordDeviceError, RecordNullStringError
//   Reading:     TWAIN_LastErrorCode, TWAIN_LastErrorText, GetThreadErrorRecord
//   Clearing:    ClearThreadError, TWAIN_ClearError
//   Showing:     ReportUrgentError, ReportErrorUnconditionally, ErrorBox,
//                ReportLastError, TWAIN_ReportLastError
//   Settings:    SuppressErrorMessages, TWAIN_SuppressErrorMessages,
//                SetAppTitle, TWAIN_SetAppTitle
#pragma once

#include <windows.h>

#include "scanlib/error_codes.h"

constexpr int kErrorTextSize = 300;  // including the terminator
constexpr int kAppTitleSize = 200;   // including the terminator

struct ThreadErrorRecord {
  DWORD threadId;
  int code;
  char text[kErrorTextSize];
};

// The message format of an error code ("" for codes without one).
const char* ErrorMessageFormat(int code);

// A copy of the calling thread's record, which is created on first use.
ThreadErrorRecord GetThreadErrorRecord();
void ClearThreadError();
// Puts the code and text of a record taken on another thread in place of the
// calling thread's, as the error the calling thread has; nothing is logged.
void AdoptThreadError(const ThreadErrorRecord& record);
// Records (code, message with the detail) unless the thread already has an
// error; always logs it. A null detail reads "(null)". Returns 0.
int RecordError(int code, const char* detail);
int RecordErrorF(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int RecordErrorW(int code, const WCHAR* detail);
// Records and shows an error whatever was recorded before, then clears it.
void ReportUrgentError(int code, const char* detail);
// Shows the thread's error in a message box, suppressed or not.
void ReportErrorUnconditionally();
// Shows a text in a message box unless error messages are suppressed.
void ErrorBox(const char* text);
// Shows the caller's text with the recorded error.
void ReportLastError(const char* text);
void TWAIN_ReportLastError(const char* text);
// Returns the previous setting (0 or 1).
int SuppressErrorMessages(int on);
int TWAIN_SuppressErrorMessages(int on);
int ErrorMessagesSuppressed();

int TWAIN_LastErrorCode();
// The calling thread's error text; the copy stays unchanged until this thread
// reads its error text again.
const char* TWAIN_LastErrorText();
void TWAIN_ClearError();
int TWAIN_RecordError(int code, const char* detail);

// Records the error that best describes why the last call to the open source
// failed: 19 for a cancel, 76 to 79 for device conditions, else the default
// code (5 for TWAIN operations, 6 for image transfers).
void RecordDeviceError(int defaultCode);
void RecordNullStringError(const char* apiName);

// The TWAIN return and condition codes saved with the last error of code 2
// to 9 or 26.
int ErrorTwrc();
int ErrorTwcc();
void ClearSavedTwainCodes();

void SetAppTitle(const char* title);
void TWAIN_SetAppTitle(const char* title);
// The application title (a copy owned by the calling thread).
const char* GetAppTitle();
// The ProductName of the application's TWAIN identity: "Application using
// Nimbrel" until a title is set, then the title's first 33 characters.
const char* AppIdentityProductName();
