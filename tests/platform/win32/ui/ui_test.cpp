// Windows, message queues, waits and the clipboard of the platform layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Filled by RecordingProc on whichever thread runs it, without a lock. A test that reads it clears
// it first, and reads it only when no other thread can still be adding to it.
std::vector<UINT> g_seen;
// Records only messages from WM_USER up, so the system messages sent while a window is created or
// destroyed don't disturb the lists. WM_USER + 9 answers with wParam + lParam, which lets a sender
// see that its values arrived and the result came back.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) g_seen.push_back(message);
  if (message == WM_USER + 9) return static_cast<LRESULT>(wParam + lParam);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeWindow(const char* cls = "STATIC", DWORD style = WS_POPUP) {
  return CreateWindowExA(0, cls, "title", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         nullptr, nullptr, nullptr, nullptr);
}

TEST(Windows, OwnerThreadEnabledStateAndDestruction) {
  HWND w = MakeWindow("STATIC", WS_POPUP | WS_DISABLED);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
  EXPECT_FALSE(IsWindowEnabled(w));
  EXPECT_TRUE(EnableWindow(w, TRUE));  // it was disabled
  EXPECT_TRUE(IsWindowEnabled(w));
  // The result tells whether the window was disabled before the call, and here it was enabled.
  EXPECT_FALSE(EnableWindow(w, FALSE));
  char title[16];
  // The length of "title" without its terminator.
  EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 5);
  EXPECT_STREQ(title, "title");
  DWORD other = 0;
  std::thread([&] { other = GetWindowThreadProcessId(w, nullptr); }).join();
  EXPECT_EQ(other, GetCurrentThreadId());  // the owner, whoever asks
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), 0u);
  EXPECT_EQ(MakeWindow("NoSuchClass"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Messages, PostedMessagesReachTheOwnerThreadsQueueInOrder) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "Recording";
  RegisterClassA(&wc);
  HWND w = nullptr;
  // w is a plain variable: the owner thread writes it before it sets ready, and this thread reads
  // it only after seeing ready, so the atomic store publishes it. posted holds the owner back
  // until both messages are in its queue.
  std::atomic<bool> ready{false}, posted{false};
  std::thread owner([&] {
    w = MakeWindow("Recording");
    ready = true;
    while (!posted) std::this_thread::yield();
    // Both messages are waiting by now, so draining until the queue is empty is enough and no
    // blocking wait is needed.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    DestroyWindow(w);
  });
  while (!ready) std::this_thread::yield();
  // The owner thread is only spinning on posted here, so nothing else touches the list.
  g_seen.clear();
  ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessageA(w, WM_USER + 2, 0, 0));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // not in this thread's queue
  posted = true;
  owner.join();
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
}

TEST(Messages, PeekFiltersQuitAndThreadMessages) {
  HWND w = MakeWindow();
  // Three things wait after these calls: a window message, a thread message and the quit request.
  // The peeks below take them in another order than they were posted.
  PostMessageA(w, WM_USER + 5, 1, 2);
  PostThreadMessageA(GetCurrentThreadId(), WM_APP + 1, 3, 4);
  PostQuitMessage(7);
  MSG m;
  // The range skips WM_USER + 5 although it was posted first, and PM_NOREMOVE leaves the found
  // message for the unfiltered peek further down.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP + 10, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  // A message posted to a thread belongs to no window.
  EXPECT_EQ(m.hwnd, nullptr);
  // The window filter passes over the thread message, which has no window.
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
  EXPECT_EQ(m.lParam, 2);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
  // WM_QUIT comes only when nothing else waits.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  // The exit code given to PostQuitMessage.
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // A destroyed window's waiting messages go with it.
  PostMessageA(w, WM_USER + 6, 0, 0);
  DestroyWindow(w);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
}

TEST(Messages, SendMessageRunsOnTheOwnerThread) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "Adder";
  RegisterClassA(&wc);
  HWND w = MakeWindow("Adder");
  // Sent from the owner thread itself, so the procedure is called directly and no queue call is
  // needed to get the answer.
  EXPECT_EQ(SendMessageA(w, WM_USER + 9, 2, 3), 5);
  // Zero means no answer yet, so the sum sent must not be zero: 10 + 20 gives 30.
  std::atomic<LRESULT> fromOther{0};
  std::thread sender([&] { fromOther = SendMessageA(w, WM_USER + 9, 10, 20); });
  MSG m;
  // The owner serves the sent message in its queue calls.
  while (!fromOther) {
    PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
    // Returns when something arrives, or after 50 ms, so the loop looks at fromOther again even if
    // the answer came without waking it.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  sender.join();
  EXPECT_EQ(fromOther.load(), 30);
  DestroyWindow(w);
}

TEST(Waits, PostingWakesAWaitForInput) {
  DWORD self = GetCurrentThreadId();
  MSG m;
  // The tests share one thread and its queue; a message left by an earlier test would end the
  // first wait at once.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread poster([self] {
    // Gives the main thread time to enter the wait, so that the post has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostThreadMessageA(self, WM_APP + 2, 0, 0);
  });
  auto start = std::chrono::steady_clock::now();
  // The limit is twice the 10 seconds allowed below, so a wait that just runs out cannot pass for
  // one that was woken.
  DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT);
  auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  // With no handles, index 0 stands for input.
  EXPECT_EQ(r, WAIT_OBJECT_0);
  EXPECT_LT(waited, std::chrono::seconds(10));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 2));
  // An event still ends the wait with its own index.
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // With one handle, input would be reported as WAIT_OBJECT_0 + 1, so this value can only mean the
  // event.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 1000, QS_ALLINPUT), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(Windows, DialogMessagesAndRegisteredMessages) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "DialogChild";
  RegisterClassA(&wc);
  // The window class of the system's dialog boxes.
  HWND dialog = MakeWindow("#32770");
  HWND child = CreateWindowExA(0, "DialogChild", "", WS_CHILD, 0, 0, 1, 1, dialog, nullptr, nullptr, nullptr);
  HWND other = MakeWindow();
  g_seen.clear();
  // Built by hand and never queued, so only IsDialogMessageA can bring it to the window procedure.
  MSG forChild{child, WM_USER + 3, 0, 0, 0, {0, 0}};
  MSG forOther{other, WM_USER + 4, 0, 0, 0, {0, 0}};
  // True means the message was meant for the dialog or its child and has been dispatched already;
  // the caller must not dispatch it again.
  EXPECT_TRUE(IsDialogMessageA(dialog, &forChild));
  EXPECT_FALSE(IsDialogMessageA(dialog, &forOther));
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_USER + 3}));
  DestroyWindow(dialog);
  EXPECT_FALSE(IsWindow(child));  // children go with their parent
  DestroyWindow(other);
  UINT a = RegisterWindowMessageA("SomeEvent");
  // Registered messages start at 0xC000, above the WM_USER and WM_APP ranges. The same name gives
  // the same number, whatever its case.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("someevent"), a);
  EXPECT_NE(RegisterWindowMessageA("OtherEvent"), a);
}

TEST(Clipboard, TextIsSharedByThreads) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  // Six bytes: "hello" and its terminator.
  HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, 6);
  std::memcpy(GlobalLock(text), "hello", 6);
  GlobalUnlock(text);
  // From here on the clipboard owns the memory, so the test does not free it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, text), text);
  BOOL openElsewhere = TRUE;
  std::thread([&] { openElsewhere = OpenClipboard(nullptr); }).join();
  EXPECT_FALSE(openElsewhere);  // one owner at a time
  EXPECT_TRUE(CloseClipboard());
  std::string read;
  std::thread([&] {
    if (!OpenClipboard(nullptr)) return;
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
      // Copied into the string while the memory is locked, since the pointer holds only until
      // GlobalUnlock.
      read = static_cast<const char*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    // Emptying it here is what makes the format unavailable in the check after the join.
    EmptyClipboard();
    CloseClipboard();
  }).join();
  EXPECT_EQ(read, "hello");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);  // not open
}

TEST(Folders, WindowsFolderIsASetting) {
  setenv("TESSIVANE_WINDOWS_DIR", "/opt/win", 1);
  char folder[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(folder, sizeof folder), 8u);
  EXPECT_STREQ(folder, "/opt/win");
  EXPECT_EQ(GetWindowsDirectoryA(folder, 4), 9u);  // the size needed
  unsetenv("TESSIVANE_WINDOWS_DIR");
  // Without the setting there is still a default folder.
  EXPECT_GT(GetWindowsDirectoryA(folder, sizeof folder), 0u);
}

}  // namespace
