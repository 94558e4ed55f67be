// Pieces of the TWAIN session shared by its source files.
#pragma once

#include "scanlib/twain/session.h"

// Logs a state change that already happened and runs the state-change
// callback.
void AnnounceStateChange(int from, int to);
// Destroys the proxy windows of every thread.
void DestroyProxyWindows();
// Wakes the session owner's wait for input.
void WakeOwner();
// Logs the TWAIN 2 callbacks that arrived since the last call, announces
// the state changes they made and takes their close requests as the pump
// mode allows; runs on the thread that pumps.
void DrainCallbackNotes(int mode);
// Whether a message is the session's own wake-up note.
bool IsSessionNotice(const MSG& msg);
// Calls the manager's entry under the fault guard; on a fault blocks the
// session and reports the fault as a manager fault or a source fault.
bool GuardedCall(bool toSource, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                 TW_UINT16* rc);
// Count of calls in progress on this thread, plus one after a fault.
int CallsInProgress();
