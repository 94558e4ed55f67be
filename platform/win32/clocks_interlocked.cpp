// Tick count, performance counter and interlocked operations.
#include <windows.h>

#include <atomic>
#include <ctime>

namespace {

// Takes both the millisecond ticks and the performance counter from one monotonic nanosecond
// clock, and builds the interlocked calls on sequentially consistent atomics. A tick source, once
// set, replaces the clock for GetTickCount64 and therefore for GetTickCount, while the performance
// counter goes on reading the clock.
std::atomic<TickSource> g_tickSource{nullptr};

ULONGLONG MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(now.tv_nsec);
}

}  // namespace

void Win32_SetTickSource(TickSource source) { g_tickSource.store(source); }

extern "C" {

ULONGLONG GetTickCount64(void) {
  if (TickSource source = g_tickSource.load()) return source();
  return MonotonicNanoseconds() / 1000000ull;
}

// Keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000ll;
  return TRUE;
}

LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the current value into comparand; on a match comparand
  // already equals it. Either way comparand ends up as the value before the call.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

}  // extern "C"
