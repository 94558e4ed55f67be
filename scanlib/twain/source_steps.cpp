// The steps that walk an open source down: ending a transfer, discarding the
// pending transfers, disabling and closing the source.
#include <strings.h>

#include <cstring>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/session_internal.h"

void EndXfer() {
  SessionHold hold;
  TwainSession& s = Session();
  s.breakRequest = true;
  if (s.state == TRANSFERRING) CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &s.pendingXfers);
  if (s.state == SOURCE_ENABLED && GetLibraryOptions().hideUI &&
      std::strstr(s.sourceIdentity.ProductName, "Canon DR-20")) {
    LogPrintf("#Hack[Canon DR-20xx] end of job, no UI, force Disable.\n");
    DisableSource();
  }
}

void AbortAllPendingXfers() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("AbortAllPendingXfers()\n");
  if (s.state == TRANSFERRING) EndXfer();
  if (s.state == TRANSFER_READY) CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &s.pendingXfers);
}

namespace {

// A source that refuses MSG_DISABLEDS as out of sequence while the session
// is in state 5 has gone ahead of it: its transfer-ready never reached the
// session (the source sits in state 6) or a transfer is still open (state
// 7). Its pending transfers are discarded (ending the open transfer first
// when the reset is refused), which the standard allows in both states and
// which brings the source back to state 5. True when a step was taken and
// the session is in state 5.
bool CatchUpWithSource() {
  TwainSession& s = Session();
  if (s.state != SOURCE_ENABLED || LastTwcc() != TWCC_SEQERROR) return false;
  LogPrintf("#Source ahead of the session: discarding its transfers\n");
  TW_PENDINGXFERS pending{};
  if (!CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending)) {
    pending = TW_PENDINGXFERS{};
    if (!CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending)) return false;
    if (s.state == TRANSFER_READY) CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  }
  return s.state == SOURCE_ENABLED;
}

}  // namespace

int DisableSource() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("DisableSource\n");
  LogScope logScope;
  if (s.state == TRANSFER_READY || s.state == TRANSFERRING) {
    if (strncasecmp(s.sourceIdentity.ProductFamily, "Scan Manager", 34) == 0)
      LogPrintf("#Hack[Avision Scan Manager] omitting PENDINGXFERS/RESET.\n");
    else
      AbortAllPendingXfers();
  }
  if (s.state >= SOURCE_ENABLED && !CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &s.ui)) {
    if (CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &s.ui))
      LogPrintf("#Hack[Epson GT-S] 2nd DISABLEDS does it!\n");
    else if (!CatchUpWithSource() || !CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &s.ui))
      RecordErrorF(kErrTwainOperation, "Disable(%s)", s.sourceIdentity.ProductName);
  }
  s.dialogWindow = nullptr;
  return s.state < SOURCE_ENABLED ? 1 : 0;
}

int CloseSource() {
  SessionHold hold;
  TwainSession& s = Session();
  LogPrintf("CloseSource()\n");
  LogScope logScope;
  s.lastTwrc = TWRC_SUCCESS;
  if (s.state >= SOURCE_ENABLED) DisableSource();
  if (s.state == SOURCE_OPEN) CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.sourceIdentity);
  if (SessionLinks().clearExtendedCaps) SessionLinks().clearExtendedCaps();
  return s.state < SOURCE_OPEN ? 1 : 0;
}
