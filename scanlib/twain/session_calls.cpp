// The guarded calls into the source manager and the open source: logging,
// the nesting refusal, the fault guard, condition codes and the state
// transitions each triplet's outcome makes.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/fault_guard.h"
#include "scanlib/twain/session_internal.h"
#include "scanlib/twain/twain_names.h"

namespace {

// Passes TWAIN triplets to the source manager or the open source and turns each return code into a
// 1 or 0 result and a session state. The two public call functions hold the session, refuse nested
// calls, go through one guarded entry, ask for a condition code where one is wanted, then apply
// the outcome. This per-thread counter, raised while the driver runs, marks a call as nested. A
// fault sets a session-wide flag that has the same effect as a raised counter, so later calls on
// any thread are refused while it stands.
thread_local int t_callsInProgress = 0;

// Returns a pointer into name, not a copy, so the result lives as long as name does.
// "TWRC_SUCCESS" with prefix "TWRC_" gives "SUCCESS"; a name without the prefix comes back whole.
const char* WithoutPrefix(const char* name, const char* prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(name, prefix, n) == 0 ? name + n : name;
}

// The unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// present count of 0x10 give 32 ms.
int ElapsedMs(DWORD start) { return static_cast<int>(GetTickCount() - start); }

bool IsCapabilityGet(TW_UINT16 msg) { return msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT; }

// The text of a container handed over in a TW_CAPABILITY, looked at only.
std::string CapabilityText(const TW_CAPABILITY* cap) {
  if (!cap) return "NULL";
  CapContainer* c = WrapContainerForLook(cap->ConType, cap->hContainer);
  std::string text = ContainerText(cap->Cap, c);
  CONTAINER_Release(c);
  return text;
}

// The call's line before the call (step 4 of a source call).
void LogSourceCall(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  unsigned group = static_cast<unsigned>(dg);
  switch (dat) {
    case DAT_CAPABILITY: {
      auto* cap = static_cast<const TW_CAPABILITY*>(data);
      // No newline here or in the image layout case: the container or layout text, and later the
      // result, can follow on the same line. CallSource ends the line itself.
      LogPrintf("DS(%u,DAT_CAPABILITY,%s/%s)", group, MsgName(msg), cap ? CapName(cap->Cap) : "NULL");
      if (msg == MSG_SET) LogPrintf("(%s)", CapabilityText(cap).c_str());
      return;
    }
    case DAT_STATUS: return;
    case DAT_IMAGELAYOUT:
      LogPrintf("DS(%u,%s,%s)", group, DatName(dat), MsgName(msg));
      if (msg == MSG_SET) LogImageLayout(static_cast<const TW_IMAGELAYOUT*>(data));
      return;
  }
  LogPrintf("DS(%u,%s,%s)\n", group, DatName(dat), MsgName(msg));
  switch (dat) {
    case DAT_SETUPFILEXFER: LogSetupFileXfer(static_cast<const TW_SETUPFILEXFER*>(data)); break;
    case DAT_USERINTERFACE: LogUserInterface(static_cast<const TW_USERINTERFACE*>(data)); break;
    case DAT_EVENT: LogEvent(static_cast<const TW_EVENT*>(data)); break;
  }
}

void LogPendingLine() {
  const TW_PENDINGXFERS& p = Session().pendingXfers;
  // Count is unsigned, but 0xFFFF stands for an unknown number of further images, so the cast logs
  // it as -1. The state choice after MSG_ENDXFER tests for nonzero and so takes it as more to
  // come.
  LogPrintf("  pendingXfers.Count=%d, EOJ=%u\n", static_cast<int>(static_cast<TW_INT16>(p.Count)), p.EOJ);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Step 10 of a source call: the result and the state the outcome makes.
int ApplySourceOutcome(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16 rc) {
  TwainSession& s = Session();
  // This default holds for triplets without a rule below. The cases that follow override it where
  // another return code means success or where a failure is tolerated.
  int result = rc == TWRC_SUCCESS ? 1 : 0;
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_EVENT:
        if (msg != MSG_PROCESSEVENT) break;
        // For events the result answers whether the message belonged to the source. The message
        // pump dispatches a message itself when this is 0, so TWRC_DSEVENT has to give 1.
        result = rc == TWRC_DSEVENT ? 1 : 0;
        if (auto* event = static_cast<pTW_EVENT>(data); event && event->TWMessage != MSG_NULL) {
          LogPrintf("received %s\n", MsgShortName(event->TWMessage));
          if (event->TWMessage == MSG_DEVICEEVENT) {
            TW_DEVICEEVENT deviceEvent{};
            // This second source call is not refused as nested, because GuardedCall lowered the
            // counter before the outcome is applied. Its own result is dropped; the outer event's
            // result stands.
            CallSource(DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &deviceEvent);
          }
        }
        break;
      case DAT_PENDINGXFERS:
        if (msg == MSG_ENDXFER && rc == TWRC_SUCCESS) {
          auto* p = static_cast<pTW_PENDINGXFERS>(data);
          if (p) s.pendingXfers = *p;
          LogPendingLine();
          // A Count of 3 leaves the session in TRANSFER_READY for the next image; a Count of 0, or
          // no structure at all, takes it back to SOURCE_ENABLED.
          SetTwainState(p && p->Count != 0 ? TRANSFER_READY : SOURCE_ENABLED);
        } else if (msg == MSG_RESET) {
          if (rc == TWRC_SUCCESS) {
            SetTwainState(SOURCE_ENABLED);
          } else if (s.state == TRANSFER_READY || s.state == TRANSFERRING) {
            LogPrintf("  guessing we lost state synch.\n");
            result = 1;
            SetTwainState(SOURCE_ENABLED);
          }
        } else if (msg == MSG_STOPFEEDER) {
          if (auto* p = static_cast<pTW_PENDINGXFERS>(data)) s.pendingXfers = *p;
          LogPendingLine();
        }
        break;
      case DAT_SETUPMEMXFER:
        if (msg == MSG_GET && rc == TWRC_SUCCESS) {
          // Strips are counted from the memory setup. A later failed strip uses the count to tell
          // a transfer that had begun from one that never started.
          s.stripCount = 0;
          LogSetupMemXfer(static_cast<const TW_SETUPMEMXFER*>(data));
        }
        break;
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) {
          if (rc == TWRC_SUCCESS) {
            SetTwainState(SOURCE_ENABLED);
            result = 1;
          } else if (rc == TWRC_CHECKSTATUS) {
            LogPrintf("** Yow! TWRC_CHECKSTATUS!  Tell Quorin!\n");
            SetTwainState(SOURCE_ENABLED);
            result = 1;
          } else if (rc == TWRC_CANCEL) {
            result = 0;
          } else {
            result = 0;
            // Relies on CallSource having stored the condition code before applying the outcome.
            // An operation error is passed on as a cancel by rewriting lastTwrc, with no error
            // recorded; other failures are recorded as device errors.
            if (s.lastTwcc == TWCC_OPERATIONERROR)
              s.lastTwrc = TWRC_CANCEL;
            else
              RecordDeviceError(kErrTwainOperation);
          }
          // A transfer-ready the callback brought before the enable returned.
          int enabled = SOURCE_ENABLED;
          // The callback can fire while the state is still SOURCE_OPEN; its own exchange then
          // fails and it leaves the flag set. Now that the state is SOURCE_ENABLED, the flag is
          // consumed and the move to TRANSFER_READY made. The compare-exchange lets just one of
          // this thread and the callback make that move. Since it bypasses SetTwainState,
          // previousState and the announcement are handled here.
          if (msg == MSG_ENABLEDS && result == 1 && s.earlyXferReady.exchange(false) &&
              s.state.compare_exchange_strong(enabled, TRANSFER_READY)) {
            s.previousState = SOURCE_ENABLED;
            AnnounceStateChange(SOURCE_ENABLED, TRANSFER_READY);
          }
        } else if (msg == MSG_DISABLEDS && rc == TWRC_SUCCESS) {
          SetTwainState(SOURCE_OPEN);
          if (s.parentToReenable) {
            LogPrintf("SetActiveWindow(0x%s)\n", PointerText(s.parentToReenable).c_str());
            SetActiveWindow(s.parentToReenable);
          }
        }
        break;
    }
    return result;
  }
  if (dg != DG_IMAGE || msg == MSG_NULL) return result;
  switch (dat) {
    case DAT_IMAGEINFO:
      if (msg == MSG_GET && rc == TWRC_SUCCESS) LogImageInfo(static_cast<const TW_IMAGEINFO*>(data));
      break;
    case DAT_IMAGELAYOUT:
      if (msg == MSG_GET || msg == MSG_GETDEFAULT) {
        if (rc == TWRC_CHECKSTATUS) result = 1;
        LogPrintf("\nIL= ");
        LogImageLayout(static_cast<const TW_IMAGELAYOUT*>(data));
      }
      break;
    case DAT_IMAGEMEMXFER:
      if (msg != MSG_GET) break;
      // TWRC_SUCCESS brings a strip with more to follow and TWRC_XFERDONE brings the last one.
      // Both give 1, so a caller tells them apart by lastTwrc.
      if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
        LogImageMemXfer(static_cast<const TW_IMAGEMEMXFER*>(data));
        ++s.stripCount;
        SetTwainState(TRANSFERRING);
        result = 1;
      } else if (rc == TWRC_CANCEL) {
        SetTwainState(TRANSFERRING);
        result = 0;
      } else {
        // If the first strip fails, stripCount is 0 and the session returns to TRANSFER_READY. If
        // the third fails, stripCount is 2 and the transfer is still open, so the state stays
        // TRANSFERRING until it is ended.
        SetTwainState(s.stripCount > 0 ? TRANSFERRING : TRANSFER_READY);
        RecordDeviceError(kErrTwainOperation);
        result = 0;
      }
      // Lets a running PumpMessagesUntilStateChange stop waiting even when the state did not move.
      if (!result) s.breakRequest = true;
      break;
    case DAT_IMAGENATIVEXFER:
    case DAT_IMAGEFILEXFER:
      if (msg != MSG_GET) break;
      // Native and file transfers deliver the whole image in one call and report it with
      // TWRC_XFERDONE, so the default rule that TWRC_SUCCESS means 1 does not fit them.
      result = rc == TWRC_XFERDONE ? 1 : 0;
      if (rc == TWRC_CANCEL) {
        SetTwainState(TRANSFERRING);
      } else if (rc == TWRC_XFERDONE) {
        SetTwainState(TRANSFERRING);
        if (dat == DAT_IMAGENATIVEXFER && data && SessionLinks().countBitmapInUse)
          SessionLinks().countBitmapInUse(*static_cast<HGLOBAL*>(data));
      } else {
        SetTwainState(TRANSFER_READY);
        RecordDeviceError(kErrTwainOperation);
      }
      break;
    case DAT_EXTIMAGEINFO:
      if (msg == MSG_GET && rc == TWRC_SUCCESS) LogExtImageInfo(static_cast<const TW_EXTIMAGEINFO*>(data));
      break;
  }
  return result;
}

// After a source faulted the manager still holds it open and the
// application as its client. The source is closed through the manager and the
// manager closed, each under the guard and past the block on nested calls
// (the manager did not fault), so the manager lets go of both; the session is
// then in state 2 in the manager's eyes too.
void CloseDownAfterSourceFault() {
  TwainSession& s = Session();
  DSMENTRYPROC entry = s.dsmEntry;
  if (!entry) return;
  TW_IDENTITY source = s.sourceIdentity;
  HWND parent = static_cast<HWND>(s.ui.hParent);
  struct Step {
    TW_UINT16 dat, msg;
    TW_MEMREF data;
  } steps[] = {{DAT_IDENTITY, MSG_CLOSEDS, &source}, {DAT_PARENT, MSG_CLOSEDSM, &parent}};
  // The order matters: the source is closed while the manager is still open. A return code other
  // than success does not stop the loop, but a fault does, so a manager that has just faulted is
  // not entered again. GuardedDsmEntry is used directly because GuardedCall would answer a second
  // fault by running BlockAfterFault again.
  for (const Step& step : steps) {
    LogPrintf("Mgr(%u, %s, %s)\n", static_cast<unsigned>(DG_CONTROL), DatName(step.dat), MsgName(step.msg));
    TW_UINT16 rc = TWRC_FAILURE;
    DWORD code = 0;
    if (!GuardedDsmEntry(entry, &s.appIdentity, nullptr, DG_CONTROL, step.dat, step.msg, step.data, &rc, &code)) {
      LogPrintf("**fault [Exception Code: 0x%08x]\n", static_cast<unsigned>(code));
      return;
    }
    LogPrintf("=> %s\n", WithoutPrefix(TwrcName(rc), "TWRC_"));
  }
}

void BlockAfterFault(bool source, DWORD code) {
  TwainSession& s = Session();
  // Set before any error is shown, so a TWAIN call made from messages handled during the display
  // is refused. In the manager branch nothing more is sent to the manager; after a source fault it
  // is still asked to close.
  s.faulted = 1;
  s.lastTwrc = TWRC_FAILURE;
  char text[512];
  if (!source) {
    std::snprintf(text, sizeof text,
                  "A fatal error has occurred inside the TWAIN Manager.\n[Exception Code: 0x%08x]\n"
                  "TWAIN functions are disabled.\n",
                  static_cast<unsigned>(code));
    ReportUrgentError(kErrFailure, text);
  } else {
    RecordError(kErrDriverFault, s.sourceIdentity.ProductName);
    std::snprintf(text, sizeof text, "[Exception Code: 0x%08x]\nAll TWAIN functions are now blocked.\n",
                  static_cast<unsigned>(code));
    if (!ErrorMessagesSuppressed()) {
      ReportLastError(text);
      // Showing the error cleared it; the caller and the page still have to
      // hear of the fault, as they do with messages suppressed.
      RecordError(kErrDriverFault, s.sourceIdentity.ProductName);
    }
    CloseDownAfterSourceFault();
  }
  SetTwainState(DSM_LOADED);
}

}  // namespace

int CallsInProgress() { return t_callsInProgress + (Session().faulted ? 1 : 0); }

// False means there was no entry or the call faulted, and then rc must not be used. toSource
// selects how a fault is reported, while dest decides who receives the triplet. Nesting is not
// checked here; callers do that first.
bool GuardedCall(bool toSource, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                 TW_UINT16* rc) {
  TwainSession& s = Session();
  DSMENTRYPROC entry = s.dsmEntry;
  if (!entry) return false;
  DWORD code = 0;
  ++t_callsInProgress;
  bool returned = GuardedDsmEntry(entry, &s.appIdentity, dest, dg, dat, msg, data, rc, &code);
  --t_callsInProgress;
  if (!returned) BlockAfterFault(toSource, code);
  return returned;
}

// Asks the source from SOURCE_OPEN upward and the manager below that. It uses GuardedCall rather
// than CallSource, so lastTwrc keeps the return code of the call being explained. It gives 0 when
// nobody can be asked and TWCC_BUMMER when the question itself faults.
unsigned GetConditionCode() {
  SessionHold hold;
  TwainSession& s = Session();
  if (s.state < DSM_OPEN || !s.dsmEntry || s.faulted) return 0;
  TW_STATUS status{};
  TW_UINT16 rc = TWRC_FAILURE;
  bool toSource = s.state >= SOURCE_OPEN;
  if (!GuardedCall(toSource, toSource ? &s.sourceIdentity : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status, &rc))
    return TWCC_BUMMER;
  return status.ConditionCode;
}

int CallSourceManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  SessionHold hold;
  TwainSession& s = Session();
  // Preset so that a refusal further down leaves a failure behind and not the return code of an
  // earlier call.
  s.lastTwrc = TWRC_FAILURE;
  LogPrintf("Mgr(%u, %s, %s)\n", static_cast<unsigned>(dg), DatName(dat), MsgName(msg));
  if (int nested = CallsInProgress()) {
    LogPrintf("** nested==%d! => FALSE\n", nested);
    return 0;
  }
  if (!s.dsmEntry) {
    LogPrintf("** !pDSM_Entry => FALSE\n");
    return 0;
  }
  DWORD start = GetTickCount();
  TW_UINT16 rc = TWRC_FAILURE;
  if (!GuardedCall(false, nullptr, dg, dat, msg, data, &rc)) return 0;
  s.lastTwrc = rc;
  LogPrintf("=> %s [%dms]\n", WithoutPrefix(TwrcName(rc), "TWRC_"), ElapsedMs(start));
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    auto* id = static_cast<pTW_IDENTITY>(data);
    switch (msg) {
      case MSG_OPENDS:
      case MSG_CLOSEDS:
        if (rc == TWRC_SUCCESS) {
          if (msg == MSG_OPENDS) {
            s.sourceIdentity = TW_IDENTITY{};
            // The identity as the manager filled it in is kept, because later source calls pass it
            // as their destination.
            if (id) s.sourceIdentity = *id;
            SetTwainState(SOURCE_OPEN);
            LogIdentity(&s.sourceIdentity);
          } else {
            if (SessionLinks().resetDeferredSettings) SessionLinks().resetDeferredSettings();
            SetTwainState(DSM_OPEN);
          }
        } else {
          // After a failed open the state is normally still below SOURCE_OPEN, so the manager
          // supplies the code. After a failed close the source is still open and supplies it.
          s.lastTwcc = GetConditionCode();
          LogPrintf("        CC=%s\n", TwccName(s.lastTwcc));
        }
        break;
      case MSG_GETDEFAULT:
      case MSG_GETFIRST:
      case MSG_GETNEXT:
        if (rc == TWRC_SUCCESS && id) LogPrintf("  twid.ProductName=%s\n", id->ProductName);
        break;
    }
  } else if (dg == DG_CONTROL && dat == DAT_PARENT && rc == TWRC_SUCCESS) {
    if (msg == MSG_OPENDSM) SetTwainState(DSM_OPEN);
    if (msg == MSG_CLOSEDSM) SetTwainState(DSM_LOADED);
  }
  return rc == TWRC_SUCCESS ? 1 : 0;
}

int CallSource(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  SessionHold hold;
  TwainSession& s = Session();
  LogCheckPipe();
  s.lastTwrc = TWRC_FAILURE;
  // Clears the output fields first, so that values from an earlier strip or an old handle are not
  // mistaken for new ones. The Memory member is left alone, as the caller supplies the buffer.
  // This comes before the entry check, so it also holds when the call is not made.
  if (dg == DG_IMAGE && msg == MSG_GET && data) {
    if (dat == DAT_IMAGEMEMXFER) {
      auto* mx = static_cast<pTW_IMAGEMEMXFER>(data);
      mx->Compression = 0;
      mx->BytesPerRow = mx->Columns = mx->Rows = mx->XOffset = mx->YOffset = mx->BytesWritten = TWON_DONTCARE32;
    } else if (dat == DAT_IMAGENATIVEXFER) {
      *static_cast<TW_HANDLE*>(data) = nullptr;
    }
  }
  if (!s.dsmEntry) return 0;
  // Each pumped message causes an MSG_PROCESSEVENT, which would flood the log, so these are logged
  // only when pump events are asked for.
  bool quiet = (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT &&
                !(LogGetLevel() & kLogPumpEvents)) ||
               dat == DAT_STATUS;
  if (!quiet) LogSourceCall(dg, dat, msg, data);
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
    auto* ui = static_cast<pTW_USERINTERFACE>(data);
    // The parent is enabled before the source's window goes away, since Windows cannot hand
    // activation to a disabled window. Once the disable succeeds, ApplySourceOutcome activates it.
    if (msg == MSG_DISABLEDS && s.parentToReenable && !IsWindowEnabled(s.parentToReenable)) {
      LogPrintf("Re-enabling 0x%s\n", PointerText(s.parentToReenable).c_str());
      EnableWindow(s.parentToReenable, TRUE);
    }
    if (msg == MSG_ENABLEDS && ui) {
      HWND parent = static_cast<HWND>(ui->hParent);
      if (!parent) {
        ReportUrgentError(kErrInvalidWindow, "Nimbrel:MSG_ENABLEDS with HWND=NULL");
      } else if (GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId()) {
        LogPrintf("Thread(twUI.hParent)=%d\n", static_cast<int>(GetWindowThreadProcessId(parent, nullptr)));
        ReportUrgentError(kErrInvalidWindow, "Nimbrel:MSG_ENABLEDS with HWND from another thread");
      }
    }
    // Recorded before the call, because the callback may arrive during the enable and WakeOwner
    // posts its wake-up to this thread.
    if (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) s.ownerThread = GetCurrentThreadId();
  }
  if (CallsInProgress()) {
    LogTwainEntry("DS nested call aborted!\n");
    LogFlush();
    s.lastTwrc = TWRC_FAILURE;
    return 0;
  }
  LogEndLine();
  // Flushed before the driver gets control, so the log names the call even if it never returns.
  LogFlush();
  DWORD start = GetTickCount();
  TW_UINT16 rc = TWRC_FAILURE;
  // While MSG_ENABLEDS runs, a transfer-ready from the callback is kept.
  struct Enabling {
    TwainSession& s;
    bool on;
    Enabling(TwainSession& session, bool enable) : s(session), on(enable) {
      if (on) s.earlyXferReady = false, s.enabling = true;
    }
    // Clears the flag on each way out, including a fault. The object lives past
    // ApplySourceOutcome, so a transfer-ready arriving just before the state changes is still
    // kept.
    ~Enabling() {
      if (on) s.enabling = false;
    }
  } enabling(s, dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS);
  if (!GuardedCall(true, &s.sourceIdentity, dg, dat, msg, data, &rc)) return 0;
  s.lastTwrc = rc;
  if (dat != DAT_STATUS && dat != DAT_EVENT) {
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_ENABLEDS &&
        StartsWithNoCase(s.sourceIdentity.Manufacturer, "KeyScanx"))
      LogPrintf("#Hack[KeyScan] avoid GetCC after MSG_ENABLEDS\n");
    else
      s.lastTwcc = GetConditionCode();
    // Asking for the condition code can itself fault, which puts the session in DSM_LOADED.
    // Applying the outcome after that would raise the state again, for example to SOURCE_ENABLED.
    if (s.faulted) return 0;
  }
  if (!quiet) {
    if (dat == DAT_CAPABILITY && IsCapabilityGet(msg) && rc == TWRC_SUCCESS)
      LogPrintf("  [%dms]=> %s", ElapsedMs(start), CapabilityText(static_cast<const TW_CAPABILITY*>(data)).c_str());
    else
      LogPrintf("  [%dms]=> %s/%s", ElapsedMs(start), WithoutPrefix(TwrcName(rc), "TWRC_"),
                WithoutPrefix(TwccName(s.lastTwcc), "TWCC_"));
  }
  LogEndLine();
  int result = ApplySourceOutcome(dg, dat, msg, data, rc);
  LogEndLine();
  return result;
}
