// The library's diagnostic log: one process-wide log written by every thread,
// kept in a 1024-byte buffer and sent to the log file (when a level above 0 is
// set) and to a log viewer listening on the per-user socket "Quorin-log".
//
//   Writing:      LogPrintf, LogText, LogTwainEntry, LogDibEntry, LogAppLine,
//                 LogEndLine, LogFlush
//   Indentation:  LogEnter, LogLeave (IncrementLogIndent, DecrementLogIndent)
//   Level:        LogSetLevel, TWAIN_LogFile, LogGetLevel, LogTarget
//   Life:         LogInitialize, LogShutdown, LogCheckPipe
//   Dumps:        LogHeader, LogModuleVersion, LogDibHeader, LogDibHeaderInfo
//
// Lines: "[THREAD %d]" whenever the writing thread changes, three characters
// of indentation per level (a dot and two blanks), "**" for error lines.
#pragma once

#include <windows.h>

// Level bit: flush the buffer and the file after every entry.
constexpr int kLogFlushEachEntry = 2;
// Level bit: log the TWAIN event traffic of the message pump.
constexpr int kLogPumpEvents = 4;

// The printf-style callback through which the bitmap layer logs.
typedef int (*DibLogCallback)(const char* format, ...);

// The main log call; returns 0 when nothing was written. Called before the
// library was ever attached, it warns in a message box and attaches. A null
// format flushes the log.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// LogPrintf without the attach check and without the null-format case.
int LogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Starts an API entry line: ends an open line, then writes "TWAIN_" and the
// formatted text (or "TWAIN_" alone for an empty format).
void LogTwainEntry(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the prefix "DIB_".
void LogDibEntry(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes "[title] text", adding a newline unless the text ends in one.
void LogAppLine(const char* text);
// Writes a newline when the current line is open.
void LogEndLine();
// Writes the pending buffer to the sinks and flushes the file.
void LogFlush();

void LogEnter();
void LogLeave();

// A scoped log entry: the log indentation is raised while it lives and
// lowered on every way out of the scope. A function that writes its closing
// line ("=> result") at its caller's level calls Leave() just before that
// line; the scope's end then lowers nothing more.
class LogScope {
 public:
  LogScope() { LogEnter(); }
  ~LogScope() { Leave(); }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;
  // Lowers the indentation now; only the first call counts.
  void Leave() {
    if (!open_) return;
    open_ = false;
    LogLeave();
  }

 private:
  bool open_ = true;
};
void IncrementLogIndent();
void DecrementLogIndent();

// Sets the level; a level above 0 opens the log file when none is open.
// Returns 1 when this call opened the file (even when the open failed).
int LogSetLevel(int level);
// The public switch; LogFileLevel is the same without the API entry line,
// as the INI keyword "LogFile" calls it.
void TWAIN_LogFile(int level);
void LogFileLevel(int level);
int LogGetLevel();
// Whether a sink takes text (or text may still collect for one).
bool LogIsActive();
// The log file's path; empty until a level above 0 was set.
const char* LogTarget();

void LogInitialize();
void LogShutdown();
// Looks for a log viewer's socket when none is connected and 2000 ms have
// passed since the last look.
void LogCheckPipe();

// The start-of-log header.
void LogHeader();
// "%14s: " then "%d.%02d from %s\n" or "Not loaded.\n". The version
// function returns major * 100 + minor.
void LogModuleVersion(const char* name, HMODULE module, int (*version)());
// Dumps a bitmap held in global memory.
void LogDibHeader(HGLOBAL hdib);
// Dumps a bitmap header and the block it starts, of `blockSize` bytes.
void LogDibHeaderInfo(const BITMAPINFOHEADER* header, SIZE_T blockSize);
