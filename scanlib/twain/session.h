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
// source every call is refused until the manager is unloaded
// (UnloadSourceManager, TWAIN_Shutdown).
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

// The process-wide session record and its hooks; they live for the process.
TwainSession& Session();
TwainSessionLinks& SessionLinks();

// The state's enum name ("SOURCE_OPEN"); "State 0?" outside 1 to 7. Never null.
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

// The session's internal operations. Each takes the session lock, except
// where said.

// Moves to the state (no change: nothing), logs "State: A -> B" and runs the
// state-change callback; takes no lock of its own.
void SetTwainState(int state);
// Loads "TWAIN_32.DLL" from the configured Windows folder, else the library's
// own folder (never a search path), and takes its DSM_Entry. 1 when loaded
// (state 2 or above); 0 with kErrManagerMissing when no file loaded, 0 with
// only a log line when it has no DSM_Entry.
int LoadDSM();
// Loads and opens the manager (MSG_OPENDSM) with the window, else the
// thread's proxy window, as parent, and takes a TWAIN 2 manager's memory
// entry points. 1 when open (state 3 or above); 0 with the loader's error or
// nothing recorded for a refusal (LastTwrc tells).
int OpenSourceManager(HWND window);
// One triplet to the manager, or to the open source through the manager, under
// the fault guard, logged, with the state change its outcome makes. 1 on
// TWRC_SUCCESS (CallSource: the outcome the triplet counts as success, such
// as TWRC_XFERDONE for a transfer); 0 when nested in another call on the
// same thread, with no manager, after a fault (a source's recorded as
// kErrDriverFault, the manager's shown as an urgent kErrFailure; every later
// call refused until the manager is unloaded) or on any other answer. A refused transfer or enable records kErrTwainOperation;
// other refusals record nothing (LastTwrc, LastTwcc tell). Data as the
// triplet's TWAIN record; the caller keeps it.
int CallSourceManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
int CallSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// The condition code of the last failure (DAT_STATUS from the source when
// one is open, else from the manager); 0 below state 3 or after a fault,
// TWCC_BUMMER when the status call faulted.
unsigned GetConditionCode();
// The window when it is a live window; else the calling thread's proxy
// window (made once per thread), with kErrInvalidWindow recorded and shown
// when a window was given but is dead. Null, with kErrProxyWindow recorded
// and shown, when no proxy can be made.
HWND ResolveParentWindow(HWND window);
// Dispatches the waiting messages, giving each to the enabled source first
// and taking the TWAIN 2 callbacks' notes, until the queue is empty, the
// state changes, a TWAIN message came or (kPumpShort) 40 messages went by.
// The mode decides whether transfer-ready and close requests are taken.
void PumpMessages(int mode);
// Pumps, waiting for input between rounds with the session lock let go,
// until the state changes (1), a break is asked for (2) or a cancel
// (3, kErrCancelled recorded). 0 at once below state 5; 3 with kErrFailure
// shown for a wait in state 5 with the UI hidden that did not come from
// state 4.
int PumpMessagesUntilStateChange();
// The same wait for a caller that knows the state it waits to leave: a
// TWAIN 2 callback that moved the state before the wait began ends it at once.
int PumpMessagesUntilStateChange(int fromState);
// Dispatches every waiting message without offering any to the source; close
// requests that arrive meanwhile are not taken. Stops at WM_QUIT, posting it
// again.
void FlushMessageQueue();
// Walks down to the state with one step chosen by it (1 unload, 2 close the
// manager, 3 close the source, 4 disable, 5 abort the pending transfers; 6
// takes no step); 1 when the session is at or below it after.
int DropToState(int state);
// Closes the open source and the manager (MSG_CLOSEDSM) and forgets a
// pending cancel or break; 1 when below state 3 after. The window as for
// OpenSourceManager.
int CloseDSM(HWND window);
// Closes everything, destroys the proxy windows and unloads the manager,
// clearing the fault block; 1 when in state 1 after. After a fault, or when
// the source or the manager refuses to close, the manager and every loaded
// data source are unloaded without another call into them.
int UnloadSourceManager();
// The reset of TWAIN_Shutdown. After a fault the manager and every loaded
// data source are unloaded without another call into them.
void ResetAll();

// Discards the pending transfers (not for the "Scan Manager" family) and
// disables the source (a second MSG_DISABLEDS when the first is refused);
// 1 when below state 5 after, else 0 with kErrTwainOperation recorded.
int DisableSource();
// Disables and closes the source (MSG_CLOSEDS, which resets the deferred
// settings) and clears the extended-capabilities flag; 1 when below state 4
// after.
int CloseSource();
// Ends the current transfer (MSG_ENDXFER in state 7, which leaves state 6 or
// 5 as the pending count says) and asks the wait to break; with the UI
// hidden a "Canon DR-20" source left in state 5 is disabled as well.
void EndXfer();
// Ends a running transfer, then drops the pending ones (MSG_RESET in state 6).
void AbortAllPendingXfers();

// The TWAIN return and condition codes of the last call, and their setter
// for a workaround that takes a refusal as success. No lock: atomic fields.
unsigned LastTwrc();
unsigned LastTwcc();
void SetLastTwainCodes(unsigned twrc, unsigned twcc);
// Whether a close request was taken since the source was last enabled.
bool CloseRequestSeen();

// The TWAIN 2 callback the manager is given; any thread, no session lock.
// Moves state 5 to 6 on MSG_XFERREADY (keeps it when MSG_ENABLEDS is still
// running), queues a note for the owner's pump and wakes it; always
// TWRC_SUCCESS.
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
