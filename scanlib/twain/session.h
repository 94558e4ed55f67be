// The TWAIN session: the state machine, the source manager's life, the
// guarded calls into the manager and the open source, the proxy window, the
// message pump and the routing of TWAIN events.
//
//   Public:    TWAIN_State, TWAIN_SetStateChangeCallback, TWAIN_IsAvailable,
//              TWAIN_OpenSourceManager, TWAIN_CloseDSM,
//              TWAIN_UnloadSourceManager, TWAIN_AsynchronousCancel,
//              TWAIN_Shutdown
//   States:    SetTwainState, TwainStateName, DropToState
//   Manager:   LoadDSM, OpenSourceManager, CloseDSM, UnloadSourceManager,
//              ResetAll
//   Calls:     CallSourceManager, CallSource, GetConditionCode
//   Windows:   ResolveParentWindow, PumpMessages,
//              PumpMessagesUntilStateChange, FlushMessageQueue,
//              BreakModalLoop
//   Steps:     DisableSource, CloseSource, EndXfer, AbortAllPendingXfers
//   TWAIN 2:   TwainEventCallback
//
// Concurrency. One thread owns a session from opening the manager to closing
// it; other threads may ask for the source list or cancel. Every operation
// that calls the manager, changes its life or walks the states holds the
// session lock (recursive), which a wait for input lets go, so a second
// thread never tears down or unloads the manager while another one is inside
// a call. The count of calls in progress is kept per thread: a call made from
// inside another call on the same thread (a window procedure or a source
// calling back) is refused as nested. After a fault inside the manager or a
// source every call is refused until TWAIN_Shutdown.
//
// The TWAIN 2 callback runs on whatever thread the source calls it from: it
// only moves the state from 5 to 6 (atomically) and wakes the session's owner
// by posting to its queue; the owner logs the event and runs the state-change
// callback when its pump takes the note.
#pragma once

#include <windows.h>

#include <atomic>

#include <twain.h>

enum TwainState : int {
  PRESESSION = 1,
  DSM_LOADED = 2,
  DSM_OPEN = 3,
  SOURCE_OPEN = 4,
  SOURCE_ENABLED = 5,
  TRANSFER_READY = 6,
  TRANSFERRING = 7,
};

// Pump modes.
enum PumpMode : int {
  kPumpNoCloseRequest = 0,  // close requests are not accepted
  kPumpShort = 1,           // at most 40 messages
  kPumpWaitForSource = 2,   // waiting for the source (transfer ready accepted)
};

typedef void (*TwainStateChangeCallback)(void* user);

struct TwainSession {
  std::atomic<int> state{PRESESSION};
  std::atomic<int> previousState{PRESESSION};
  TwainStateChangeCallback stateCallback = nullptr;
  void* stateCallbackData = nullptr;
  // Source manager.
  HMODULE dsmModule = nullptr;
  char dsmPath[MAX_PATH] = "";
  std::atomic<DSMENTRYPROC> dsmEntry{nullptr};
  std::atomic<int> faulted{0};  // a fault blocks every call until the reset
  int availability = 0;         // 0 unknown, 1 available, -1 not available
  bool twain2Mode = false;
  TW_IDENTITY appIdentity{};
  TW_IDENTITY sourceIdentity{};
  std::atomic<unsigned> lastTwrc{TWRC_SUCCESS};
  std::atomic<unsigned> lastTwcc{TWCC_SUCCESS};
  TW_PENDINGXFERS pendingXfers{};
  TW_USERINTERFACE ui{};
  HWND parentToReenable = nullptr;
  HWND dialogWindow = nullptr;
  int stripCount = 0;
  std::atomic<bool> cancelRequest{false};
  std::atomic<bool> breakRequest{false};
  bool closeRequestSeen = false;
  // A TWAIN 2 transfer-ready that arrives while MSG_ENABLEDS is still in the
  // source (state 4 here) is kept and taken when the enable returns.
  std::atomic<bool> enabling{false};
  std::atomic<bool> earlyXferReady{false};
  bool settingsAccepted = false;
  // The thread that enabled the source; TWAIN 2 events are posted to it.
  std::atomic<DWORD> ownerThread{0};
};

// Hooks into parts of the library built on the session; an empty entry is
// skipped.
struct TwainSessionLinks {
  void (*resetDeferredSettings)();   // when a source closes and at shutdown
  void (*clearExtendedCaps)();       // when a source closes
  void (*endMultipageOutput)();      // at shutdown
  void (*resetTransferSettings)();   // at shutdown: transfer options, last image
  void (*countBitmapInUse)(HGLOBAL); // a native transfer's bitmap
};

TwainSession& Session();
TwainSessionLinks& SessionLinks();

const char* TwainStateName(int state);

// Public entries.
// The session's TWAIN state, 1 (no manager loaded) to 7.
int TWAIN_State();
// The function called with user at every state change (null: none).
void TWAIN_SetStateChangeCallback(TwainStateChangeCallback callback, void* user);
// 1 when a source manager can be loaded: the first call tries, later calls
// answer what it found.
int TWAIN_IsAvailable();
// Opens the manager (loading it first) with the window as its parent; 1
// when it is open (state 3 or above).
int TWAIN_OpenSourceManager(HWND window);
// Closes the open source and the manager and forgets a pending cancel; 1 when
// the manager is closed after.
int TWAIN_CloseDSM(HWND window);
// Closes everything and unloads the manager; 1 when back in state 1.
int TWAIN_UnloadSourceManager();
// Non-zero: asks the running acquisition to stop (breaking the wait of an
// enabled source); zero: withdraws the request. Any thread may call it.
void TWAIN_AsynchronousCancel(int on);
// ResetAll: ends multipage output, removes the callbacks, unloads the
// manager and resets the settings, the encryption key and the error; then
// flushes the log.
void TWAIN_Shutdown();
// Ends the message wait of the session's owner thread at its next step.
void BreakModalLoop();

// The session's internal operations.
void SetTwainState(int state);
int LoadDSM();
int OpenSourceManager(HWND window);
int CallSourceManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
int CallSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
unsigned GetConditionCode();
HWND ResolveParentWindow(HWND window);
void PumpMessages(int mode);
int PumpMessagesUntilStateChange();
// The same wait for a caller that knows the state it waits to leave: a
// TWAIN 2 callback that moved the state before the wait began ends it at once.
int PumpMessagesUntilStateChange(int fromState);
void FlushMessageQueue();
int DropToState(int state);
int CloseDSM(HWND window);
int UnloadSourceManager();
void ResetAll();

int DisableSource();
int CloseSource();
void EndXfer();
void AbortAllPendingXfers();

unsigned LastTwrc();
unsigned LastTwcc();
void SetLastTwainCodes(unsigned twrc, unsigned twcc);
bool CloseRequestSeen();

TW_UINT16 TwainEventCallback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                             TW_MEMREF data);

// The session lock, recursive; SessionUnlock lets go of every level the
// calling thread holds for a scope (a wait for input) and takes them back.
class SessionHold {
 public:
  SessionHold();
  ~SessionHold();
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
};

class SessionUnlock {
 public:
  SessionUnlock();
  ~SessionUnlock();
  SessionUnlock(const SessionUnlock&) = delete;
  SessionUnlock& operator=(const SessionUnlock&) = delete;

 private:
  int depth_;
};
