// Listing, opening, enabling and closing data sources.
#include "scanlib/twain/sources.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/session_internal.h"
#include "scanlib/twain/twain_names.h"

namespace {

// Moves the session up and down between the source manager and an enabled source, and lists the
// sources by name. Control follows s.state: a step checks it, calls the manager or the source,
// then reads it again to learn whether the step took. Opening ends in PrepareOpenedSource, which
// negotiates the settings; enabling first opens the default source when none is open, then pumps
// messages. A listing fills one shared list that later TWAIN_GetNextSourceName calls read in
// order. Opening and enabling take SessionHold and call functions that take it again, so the hold
// must nest.
struct SourceList {
  // Only the first `count` rows hold names; the rest are never initialised, so nothing may read at
  // or past `count`.
  char names[kMaxSourceNames][kSourceNameChars + 1];
  int count = 0;
  // Index of the next name to hand out, from 0 up to `count`; a new listing sets it back to 0.
  int next = 0;
};

SourceList& List() {
  // Allocated on first use and never deleted, so the list stays usable while static objects are
  // destroyed at exit.
  static SourceList* list = new SourceList;
  return *list;
}

// Backs the pointer that TWAIN_DefaultSourceName returns, so it must outlive the call; the next
// call overwrites it.
TW_IDENTITY& DefaultIdentity() {
  static TW_IDENTITY* id = new TW_IDENTITY{};
  return *id;
}

// Null counts as an empty name. Names that differ only from the 33rd character on are taken as the
// same source.
bool SameName(const char* a, const char* b) { return strncasecmp(a ? a : "", b ? b : "", 32) == 0; }

// A name that fills the whole field is cut to the listed length.
void CutOverlong(TW_IDENTITY& id, const char* note) {
  // The name field has 34 characters. A name without a terminator measures 34 and gets one at
  // index 33; one of exactly 33 is logged too but keeps its text.
  if (strnlen(id.ProductName, sizeof id.ProductName) >= kSourceNameChars) {
    LogPrintf("%s", note);
    id.ProductName[kSourceNameChars] = 0;
  }
}

// Sources may change the current directory while they are listed or opened;
// it is put back when the scope ends.
class KeepCurrentDirectory {
 public:
  KeepCurrentDirectory() { ok_ = getcwd(path_, sizeof path_) != nullptr; }
  ~KeepCurrentDirectory() {
    if (ok_ && chdir(path_) != 0) LogPrintf("**cannot restore current directory\n");
  }

 private:
  char path_[4096];
  // Stays false when getcwd fails, for instance on a path longer than the buffer; the destructor
  // then leaves the directory alone.
  bool ok_ = false;
};

// What every opening does once the source is open: the TWAIN 2 callback, the
// transfer count, the units and the deferred settings.
int PrepareOpenedSource() {
  TwainSession& s = Session();
  if (s.twain2Mode) {
    TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&TwainEventCallback), 0, 0};
    // The result is not checked: a source that refuses the callback is still opened, and only
    // NegotiateSettings decides the return value.
    CallSource(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb);
  }
  DeferredSettings& d = Deferred();
  if (GetLibraryOptions().hideUI && d.xferCount == 0) Reset(CAP_XFERCOUNT);
  // A negative value means no units were chosen. Inches must be filled in before NegotiateSettings
  // runs, since it works from these deferred settings.
  if (d.units < 0) d.units = TWUN_INCHES;
  return NegotiateSettings();
}

// The parent to enable again after the source is disabled.
HWND ChooseParentToReenable(HWND parent, HWND window) {
  // Null means that no window is disabled for the dialog, so none has to be enabled again.
  if (!GetLibraryOptions().disableParent) return nullptr;
  // The resolved parent differs from the caller's window when ResolveParentWindow put another in
  // its place; the active window is then taken as the one to disable.
  if (parent != window) {
    HWND active = GetActiveWindow();
    LogPrintf("guessing parent is ActiveWindow=0x%s\n", PointerText(active).c_str());
    return active;
  }
  return parent;
}

}  // namespace

// --- Listing ------------------------------------------------------------------

int TWAIN_GetSourceList() {
  SessionHold hold;
  TwainSession& s = Session();
  int remembered = s.state;
  LogTwainEntry("GetSourceList()\n");
  SourceList& list = List();
  list.count = 0;
  list.next = 0;
  int ok = 0;
  if (s.state < DSM_OPEN) OpenSourceManager(GetActiveWindow());
  if (s.state < DSM_OPEN) {
    RecordError(kErrManagerInit, "GetSourceList");
  } else {
    KeepCurrentDirectory keep;
    TW_IDENTITY id{};
    bool first = CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id) != 0;
    bool answered = first;
    while (answered && list.count < kMaxSourceNames) {
      CutOverlong(id, "**twid overrun!\n");
      std::memcpy(list.names[list.count], id.ProductName, kSourceNameChars);
      list.names[list.count][kSourceNameChars] = 0;
      ++list.count;
      // Cleared before each request so that nothing of the previous name remains in the record the
      // manager fills.
      id = TW_IDENTITY{};
      answered = CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id) != 0;
    }
    // After the last kept name one more answer says whether the list is
    // complete: the end of the list, or a name that does not fit.
    ok = LastTwrc() == TWRC_ENDOFLIST || !first ? 1 : 0;
    if (!ok) RecordError(kErrManagerOperation, "GetSourceList");
  }
  // Only a manager this listing opened is closed again: dropping from a
  // state above 3 would undo what another thread's session is doing.
  if (remembered < DSM_OPEN) DropToState(remembered);
  return ok;
}

int TWAIN_GetNextSourceName(char* buffer, size_t size) {
  LogTwainEntry("GetNextSourceName(..) ");
  if (!buffer) {
    RecordNullStringError("GetNextSourceName");
    return 0;
  }
  SessionHold hold;
  SourceList& list = List();
  const char* name = list.next < list.count ? list.names[list.next] : "";
  if (size > 0) {
    // With the default size of 34, at most 33 characters are copied and the last place is kept for
    // the terminator; a smaller buffer gets a shortened name.
    std::strncpy(buffer, name, size - 1);
    buffer[size - 1] = 0;
  }
  LogPrintf("=> '%s'\n", buffer);
  // The index does not move at the end, so further calls keep returning 0 with an empty name until
  // a new listing.
  if (list.next >= list.count) return 0;
  ++list.next;
  return 1;
}

const char* TWAIN_DefaultSourceName() {
  SessionHold hold;
  TwainSession& s = Session();
  LogTwainEntry("DefaultSourceName()\n");
  TW_IDENTITY& id = DefaultIdentity();
  id = TW_IDENTITY{};
  // Unlike the listing, this leaves a manager it opened open.
  if (s.state < DSM_OPEN) OpenSourceManager(nullptr);
  if (s.state >= DSM_OPEN) {
    KeepCurrentDirectory keep;
    if (!CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id)) id = TW_IDENTITY{};
    CutOverlong(id, "**twid overrun\n");
  }
  LogPrintf("=> %32s\n", id.ProductName);
  return id.ProductName;
}

// --- Opening ------------------------------------------------------------------

int TWAIN_OpenSource(const char* name) {
  LogTwainEntry("%s", "");
  return OpenSource(name);
}

int OpenSource(const char* name) {
  SessionHold hold;
  TwainSession& s = Session();
  ClearThreadError();
  if (!name) name = "";
  LogPrintf("OpenSource(\"%s\")\n", name);
  LogScope logScope;
  int result = 0;
  // Set when the wanted source was open on entry, so that its settings are not negotiated a second
  // time.
  bool alreadyOpen = false;
  if (s.state >= SOURCE_ENABLED && !DisableSource()) goto done;
  if (s.state < DSM_OPEN && !OpenSourceManager(nullptr)) {
    RecordError(kErrManagerInit, "");
    goto done;
  }
  if (s.state == SOURCE_OPEN) {
    if (!SameName(s.sourceIdentity.ProductName, name)) {
      LogPrintf("?other source open.\n");
      // Closing brings the state down to DSM_OPEN, which lets the block below open the wanted
      // source in the same call.
      if (!CloseSource()) goto done;
    } else {
      alreadyOpen = true;
    }
  }
  if (s.state == DSM_OPEN) {
    KeepCurrentDirectory keep;
    TW_IDENTITY wanted{};
    bool byDefault = !*name;
    if (!byDefault) {
      TW_IDENTITY def{};
      // When the name is the default's, the list is not walked and `wanted` stays cleared, which
      // asks the manager for its default source.
      if (CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &def) && SameName(def.ProductName, name))
        byDefault = true;
    }
    bool found = byDefault;
    if (!byDefault) {
      TW_IDENTITY id{};
      for (int ok = CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); ok && !found;
           ok = CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
        CutOverlong(id, "**twid overrun!\n");
        if (SameName(id.ProductName, name)) {
          // The loop's step still requests one more source after a match and overwrites `id`, so
          // the match is copied out first.
          wanted = id;
          found = true;
        }
      }
      if (!found) RecordError(kErrNoSuchDevice, name);
    }
    if (found && !CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted)) {
      if (*name) {
        RecordError(kErrOpenDevice, name);
      } else {
        TW_IDENTITY def{};
        CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &def);
        RecordError(kErrOpenDefaultDevice, def.ProductName);
      }
    }
  }
  if (s.state == SOURCE_OPEN && !alreadyOpen && !PrepareOpenedSource()) goto done;
  result = s.state > DSM_OPEN ? 1 : 0;
done:
  return result;
}

int OpenDefaultSource() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("OpenDefaultSource()\n");
  LogFlush();
  LogScope logScope;
  ClearThreadError();
  int result = 0;
  if (s.state >= SOURCE_ENABLED && !DisableSource()) goto done;
  if (s.state < DSM_OPEN && !OpenSourceManager(nullptr)) {
    RecordError(kErrManagerInit, "OpenDefaultSource");
    goto done;
  }
  if (s.state == DSM_OPEN) {
    KeepCurrentDirectory keep;
    TW_IDENTITY any{};
    if (!CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any)) {
      RecordError(kErrOpenDefaultDevice, any.ProductName);
      goto done;
    }
  }
  if (s.state == SOURCE_OPEN) {
    TW_IDENTITY def{};
    // Reached both for a source opened just above and for one open before the call. Only the
    // manager's default passes; another source is left open and reported.
    if (CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &def) &&
        SameName(def.ProductName, s.sourceIdentity.ProductName)) {
      if (!PrepareOpenedSource()) {
        // Closed again so that a failed negotiation does not leave a half-prepared source open.
        CloseSource();
        goto done;
      }
      result = s.state == SOURCE_OPEN ? 1 : 0;
    } else {
      RecordError(kErrOtherDeviceOpen, s.sourceIdentity.ProductName);
    }
  }
done:
  return result;
}

// --- Enabling -----------------------------------------------------------------

int EnableSource(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("EnableSource(0x%s)\n", PointerText(window).c_str());
  LogScope logScope;
  ClearThreadError();
  CapCaches().feederSelected = false;
  const LibraryOptions& options = GetLibraryOptions();
  if (s.state >= SOURCE_ENABLED) {
    LogPrintf("(Already in State %d, no action)\n", s.state.load());
  } else if (s.cancelRequest) {
    RecordError(kErrCancelled, "");
  } else {
    if (window && !IsWindow(window)) {
      RecordError(kErrInvalidWindow, "EnableSource - !IsWindow(HWND)");
    } else {
      DWORD owner = window ? GetWindowThreadProcessId(window, nullptr) : 0;
      if (owner != GetCurrentThreadId()) {
        LogPrintf("ThreadId(0x%s)=%d    CurrentThreadId=%d\n", PointerText(window).c_str(), static_cast<int>(owner),
                  static_cast<int>(GetCurrentThreadId()));
        RecordError(kErrInvalidWindow, "EnableSource - cross-thread HWND");
      }
    }
    if (s.state >= SOURCE_OPEN || OpenDefaultSource()) {
      TW_UINT16 units = 0;
      // -1 records that the source did not report its units.
      CapCaches().currentUnits = GetCapCurrent(ICAP_UNITS, TWTY_UINT16, &units) ? units : -1;
      HWND parent = ResolveParentWindow(window);
      s.ui.ShowUI = options.hideUI ? 0 : 1;
      s.ui.ModalUI = 0;
      s.ui.hParent = parent;
      s.dialogWindow = options.disableParent ? nullptr : window;
      if (parent) {
        s.parentToReenable = ChooseParentToReenable(parent, window);
        LogFlush();
        // Cleared before the enable so that a close request found after the pumping belongs to
        // this dialog.
        s.closeRequestSeen = false;
        CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &s.ui);
        // A transfer-ready that came inside the enable leaves the source
        // enabled and ready in state 6: that is success too.
        if (s.state >= SOURCE_ENABLED) {
          if (s.parentToReenable && IsWindowEnabled(s.parentToReenable)) {
            LogPrintf("Disabling parent 0x%s\n", PointerText(s.parentToReenable).c_str());
            EnableWindow(s.parentToReenable, FALSE);
          } else if (window == parent && !options.disableParent && !IsWindowEnabled(window)) {
            LogPrintf("Enabling parent 0x%s\n", PointerText(window).c_str());
            EnableWindow(window, TRUE);
          }
          PumpMessages(kPumpWaitForSource);
          // Back in state 4 after a close request means the user closed the dialog, which is
          // reported as a cancel; the function then returns 0.
          if (s.state == SOURCE_OPEN && s.closeRequestSeen) {
            s.lastTwrc = TWRC_CANCEL;
            RecordError(kErrCancelled, "");
          }
        } else if (s.lastTwrc == TWRC_CANCEL) {
          RecordError(kErrCancelled, "");
        } else {
          RecordError(kErrNotResponding, s.sourceIdentity.ProductName);
        }
      }
    }
  }
  return s.state > SOURCE_OPEN ? 1 : 0;
}

int EnableSourceUiOnly(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  LogTwainEntry("EnableSourceUiOnly(..)\n");
  ClearThreadError();
  s.closeRequestSeen = false;
  s.settingsAccepted = false;
  const LibraryOptions& options = GetLibraryOptions();
  if (s.state < SOURCE_OPEN && !OpenDefaultSource()) return 0;
  // A source that is already enabled counts as success and no second dialog is requested.
  if (s.state != SOURCE_OPEN) return s.state >= SOURCE_ENABLED ? 1 : 0;
  HWND parent = ResolveParentWindow(window);
  s.ui.ShowUI = 1;
  s.ui.ModalUI = options.disableParent ? 1 : 0;
  s.ui.hParent = parent;
  s.dialogWindow = options.disableParent ? nullptr : window;
  s.parentToReenable = parent ? ChooseParentToReenable(parent, window) : nullptr;
  LogPrintf("Thread(twUI.hParent)=%d\n", static_cast<int>(GetWindowThreadProcessId(parent, nullptr)));
  CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &s.ui);
  if (s.state == SOURCE_ENABLED) {
    LogPrintf("  dialog up...\n");
    if (s.parentToReenable && IsWindowEnabled(s.parentToReenable)) {
      LogPrintf("Disabling parent 0x%s\n", PointerText(s.parentToReenable).c_str());
      EnableWindow(s.parentToReenable, FALSE);
    }
    PumpMessages(kPumpWaitForSource);
    if (s.state == SOURCE_OPEN && s.closeRequestSeen) {
      s.lastTwrc = TWRC_CANCEL;
      RecordError(kErrCancelled, "");
    }
  }
  return s.state >= SOURCE_ENABLED ? 1 : 0;
}

int TWAIN_DoSettingsDialog(HWND window) {
  SessionHold hold;
  TwainSession& s = Session();
  LogTwainEntry("DoSettingsDialog(0x%s)...\n", PointerText(window).c_str());
  int result = -1;
  // This call clears both closeRequestSeen and settingsAccepted first, so the values read below
  // come from this dialog and not an earlier one.
  int shown = EnableSourceUiOnly(ResolveParentWindow(window));
  // A dialog that the user closed while it was coming up was shown too.
  if (shown || s.closeRequestSeen) {
    if (shown) PumpMessagesUntilStateChange();
    result = s.settingsAccepted ? 1 : 0;
  }
  LogPrintf("DoSettingsDialog() => %d\n", result);
  return result;
}

// --- Disabling and closing ----------------------------------------------------

int TWAIN_DisableSource() {
  LogTwainEntry("%s", "");
  // The result is taken before the pumping, so messages handled there cannot change what is
  // returned.
  int result = DisableSource();
  PumpMessages(kPumpShort);
  return result;
}

int TWAIN_CloseSource() {
  LogTwainEntry("%s", "");
  return CloseSource();
}
