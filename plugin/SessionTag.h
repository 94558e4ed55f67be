// The session tag of a root object: letters of the time in tenths of a
// second since 2012-09-27 16:54:30.308 UTC (least significant first), then
// the digits of the process id (least significant first). Made under the
// cross-process named mutex "TessivaneSessionTag" and at least 120 ms apart,
// so two tags of one machine never repeat within 13.6 years.
//
//   UniqueSessionTag, RemoveSessionTagMutex, SessionTimeValue, TagFrom
#pragma once

#include <cstdint>
#include <string>

constexpr const char kSessionTagMutexName[] = "TessivaneSessionTag";

// The mutex's name is that of every process's tags; tests give their own.
std::string UniqueSessionTag(const char* mutexName = kSessionTagMutexName);
bool RemoveSessionTagMutex(const char* mutexName = kSessionTagMutexName);

// t of a Windows file time (100 ns units since 1601-01-01 UTC).
uint32_t SessionTimeValue(uint64_t fileTime);
// The current UTC time as a Windows file time.
uint64_t CurrentFileTime();
std::string TagFrom(uint32_t t, uint32_t processId);
