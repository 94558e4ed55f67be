/*
 * Checks Win32 events, waits on several objects, mutexes, threads, interlocked arithmetic and
 * clocks. Each test creates and closes its own handles, so tests share no kernel objects; the one
 * shared piece is the replaceable tick source, which its test has to put back. Waits meant to time
 * out last at most tens of milliseconds, while waits for another thread's progress allow five
 * seconds, so a slow machine does not fail them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Events, AutoResetReleasesOneWaitManualResetStays) {
  // The second argument selects manual reset and the third the initial state: this event starts
  // set, the next one unset.
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A successful wait consumes the signal of an auto-reset event, hence the timeout that follows.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  CloseHandle(autoEvent);
  CloseHandle(manual);
}

TEST(Events, SetFromAnotherThreadWakesATimedWait) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] {
    // The delay makes it likely that the main thread is already waiting. Should the event be set
    // first, it stays set and the wait still succeeds.
    Sleep(30);
    SetEvent(event);
  });
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_LT(GetTickCount() - start, 4000u);
  setter.join();
  CloseHandle(event);
}

TEST(Waits, AnyAndAllOfSeveral) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  // The result carries the index of the signalled handle: b is at 1. Being manual-reset, b stays
  // set for the waits below.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  // One closed handle fails the whole wait, even though b is signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(a));
  CloseHandle(b);
}

TEST(Mutexes, OwnerReentersOthersWaitUntilFullyReleased) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive
  // Stage 1 means the foreign release was tried, stage 2 that the mutex was obtained. The atomic
  // store also makes otherRelease readable once stage 1 is seen.
  std::atomic<int> stage{0};
  DWORD otherResult = 0;
  BOOL otherRelease = TRUE;
  std::thread other([&] {
    otherRelease = ReleaseMutex(mutex);  // not the owner
    stage = 1;
    otherResult = WaitForSingleObject(mutex, 5000);
    stage = 2;
    ReleaseMutex(mutex);
  });
  while (stage < 1) Sleep(1);
  EXPECT_FALSE(otherRelease);
  // Two waits need two releases; after this one the count is 1, and the sleep gives the other
  // thread time to get in wrongly.
  EXPECT_TRUE(ReleaseMutex(mutex));
  Sleep(30);
  EXPECT_EQ(stage.load(), 1);  // still held once
  EXPECT_TRUE(ReleaseMutex(mutex));
  other.join();
  EXPECT_EQ(otherResult, WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}

TEST(Mutexes, InitialOwner) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  DWORD result = 0;
  // The wait has to come from another thread, since the owner would simply re-enter.
  std::thread([&] { result = WaitForSingleObject(mutex, 10); }).join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] {
    result = WaitForSingleObject(mutex, 10);
    // Ownership belongs to the thread that waited, so it must release before it ends.
    ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// The parameter must point to a DWORD that outlives the thread; callers wait for the thread before
// reading it.
DWORD ReportId(LPVOID parameter) {
  *static_cast<DWORD*>(parameter) = GetCurrentThreadId();
  return 42;
}

TEST(Threads, IdExitCodeAndWait) {
  DWORD seen = 0, id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReportId, &seen, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, SuspendedThreadRunsAfterResumeAndKeepsItsPriority) {
  DWORD seen = 0, id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReportId, &seen, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  // The timeout shows that the suspended thread has not run to its end.
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // ResumeThread returns the previous suspend count; 1 means that this call lets the thread run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
  CloseHandle(thread);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

TEST(Interlocked, CountsAcrossThreads) {
  LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedExchangeAdd(&counter, 2);
        InterlockedDecrement(&counter);
      }
    });
  for (auto& t : threads) t.join();
  // Each round adds 1 + 2 - 1 = 2, so a lost update would leave less than 160,000.
  EXPECT_EQ(counter, 8 * 10000 * 2);
  // The comparand 1 does not match, so nothing is stored; the next call matches and stores 5. Both
  // return the value found.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 1), 160000);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 160000), 160000);
  EXPECT_EQ(InterlockedExchange(&counter, 9), 5);
  EXPECT_EQ(counter, 9);
}

ULONGLONG g_fakeTicks = 0;
ULONGLONG FakeTicks() { return g_fakeTicks; }

TEST(Clocks, TickCountWrapsAt32Bits) {
  Win32_SetTickSource(FakeTicks);
  g_fakeTicks = 0xFFFFFFF0ull;
  DWORD before = GetTickCount();
  // 0xFFFFFFF0 + 0x20 = 0x100000010, whose low 32 bits are 0x10. Unsigned subtraction still yields
  // 0x20 across the wrap.
  g_fakeTicks += 0x20;
  DWORD after = GetTickCount();
  EXPECT_EQ(after, 0x10u);
  EXPECT_EQ(static_cast<DWORD>(after - before), 0x20u);
  EXPECT_EQ(GetTickCount64(), 0x100000010ull);
  // Null brings the real clock back; otherwise later tick readings would stand still.
  Win32_SetTickSource(nullptr);
  DWORD a = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - a, 15u);
}

TEST(Clocks, PerformanceCounterAdvances) {
  LARGE_INTEGER frequency, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // One count is a nanosecond, so the bound below is 4 ms for a 5 ms sleep.
  EXPECT_EQ(frequency.QuadPart, 1000000000ll);
  QueryPerformanceCounter(&a);
  Sleep(5);
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.QuadPart - a.QuadPart, 4000000ll);
}

}  // namespace
