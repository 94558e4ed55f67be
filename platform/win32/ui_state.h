// State of the user-interface area shared by its sources: the window table,
// the registered classes and the per-thread message queues, all under one
// lock. Window procedures are never called with the lock held.
//
// Lock order: this lock may be taken inside the kernel lock (a wait's input
// test runs there), never the other way round.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace win32ui {

struct Window {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;  // UTF-8
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD ownerThread = 0;
  bool enabled = true;
  HWND parent = nullptr;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
};

// A message sent from another thread, waiting for the owner to take it.
struct SentMessage {
  MSG msg{};
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quitPosted = false;
  int quitCode = 0;
  HWND activeWindow = nullptr;
};

struct State {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  std::unordered_map<std::string, WNDCLASSA> classes;  // upper-case names
  std::unordered_map<DWORD, Queue> queues;
  uintptr_t nextWindow = 1;
};

State& Ui();

// The window record of a handle, or null; call with the lock held.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd);
// The window record of a handle, or null.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd);
// Removes the window's posted messages from its owner's queue; lock held.
void DropWindowMessagesLocked(HWND hwnd, DWORD ownerThread);
// Runs the messages other threads sent to the calling thread.
void RunSentMessages();

}  // namespace win32ui
