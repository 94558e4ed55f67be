// The fields and answers both our data sources share: see source_session.h.
#include "source_session.h"

namespace vscan {

// Answers the control calls that need nothing but the session's own fields, and keeps its
// condition code and entry points up to date. A failure is stored in the session by Fail, and
// AnswerStatus later hands it out and clears it, so it is reported once.
TW_UINT16 Fail(SourceSession& session, TW_UINT16 cc) {
  session.condition = cc;
  return TWRC_FAILURE;
}

TW_UINT16 AnswerStatus(TW_UINT16* condition, pTW_STATUS status) {
  *status = TW_STATUS{};
  status->ConditionCode = *condition;
  *condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

void PendingEntry::HandTo(SourceSession& session) {
  if (set) {
    session.dsm = reinterpret_cast<DSMENTRYPROC>(entry.DSM_Entry);
    session.memory.Take(entry);
  }
  // Emptied after the handover, so that the next session does not inherit these entry points.
  entry = TW_ENTRYPOINT{};
  set = false;
}

// False means the call was not answered here and *rc is untouched, so the caller must handle it.
bool AnswerCommonControl(SourceSession& session, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16* rc) {
  switch (dat) {
    case DAT_IDENTITY:
      if (msg == MSG_GET && data) {
        *static_cast<pTW_IDENTITY>(data) = session.self;
        *rc = TWRC_SUCCESS;
        return true;
      }
      if (msg == MSG_CLOSEDS) {
        *rc = session.state == 4 ? static_cast<TW_UINT16>(TWRC_SUCCESS) : Fail(session, TWCC_SEQERROR);
        return true;
      }
      return false;
    case DAT_ENTRYPOINT:
      if (msg == MSG_SET && data) {
        auto* entry = static_cast<pTW_ENTRYPOINT>(data);
        session.dsm = reinterpret_cast<DSMENTRYPROC>(entry->DSM_Entry);
        session.memory.Take(*entry);
        *rc = TWRC_SUCCESS;
        return true;
      }
      return false;
    case DAT_CALLBACK:
      *rc = TWRC_SUCCESS;
      return true;
  }
  return false;
}

bool OwnEvent(const SourceSession& session, UINT eventMessage, pTW_EVENT event, TW_UINT16* msg) {
  const MSG* m = static_cast<const MSG*>(event->pEvent);
  event->TWMessage = MSG_NULL;
  // lParam is wider than the Id on 64-bit Windows, so only its low 32 bits are compared.
  if (!m || m->message != eventMessage || static_cast<TW_UINT32>(m->lParam) != session.self.Id) return false;
  *msg = static_cast<TW_UINT16>(m->wParam);
  return true;
}

}  // namespace vscan
