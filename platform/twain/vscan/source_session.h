// What our two data sources, the virtual scanner and the data source over
// SANE, keep and answer alike for each open source: the identities, the
// TWAIN state, the condition a failed call leaves for DAT_STATUS, and the
// manager's entry points with their memory.
//
//   SourceSession        those fields, the base of each source's instance
//   Fail                 a failed call and its condition
//   AnswerStatus         DAT_STATUS/MSG_GET: the condition, then cleared
//   PendingEntry         entry points a manager sets before MSG_OPENDS
//   AnswerCommonControl  the control triplets with one answer in both
//   OwnEvent             whether a message given to MSG_PROCESSEVENT is the source's
#pragma once

#include <windows.h>

#include <atomic>

#include <twain.h>

#include "handle_memory.h"

namespace vscan {

struct SourceSession {
  TW_IDENTITY app{};
  TW_IDENTITY self{};
  std::atomic<int> state{4};
  TW_UINT16 condition = TWCC_SUCCESS;
  DSMENTRYPROC dsm = nullptr;
  HandleMemory memory;  // the manager's, from DAT_ENTRYPOINT
};

// TWRC_FAILURE, with cc kept for DAT_STATUS.
TW_UINT16 Fail(SourceSession& session, TW_UINT16 cc);

// Fills the status with *condition and clears it; TWRC_SUCCESS.
TW_UINT16 AnswerStatus(TW_UINT16* condition, pTW_STATUS status);

// Entry points a manager hands over before the source opens (TWAIN 2 sends
// DAT_ENTRYPOINT/MSG_SET first), for the source that opens next.
struct PendingEntry {
  TW_ENTRYPOINT entry{};
  bool set = false;

  void Keep(const TW_ENTRYPOINT& given) {
    entry = given;
    set = true;
  }
  // Gives the kept entry points (if any) to the session that opened, and
  // forgets them.
  void HandTo(SourceSession& session);
};

// DAT_IDENTITY/MSG_GET (the source's identity), DAT_IDENTITY/MSG_CLOSEDS
// (allowed in state 4 only), DAT_ENTRYPOINT/MSG_SET and DAT_CALLBACK, which
// both sources answer alike. True when the triplet was one of them, its
// return code in *rc; false for every other triplet (or a missing record).
bool AnswerCommonControl(SourceSession& session, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT16* rc);

// MSG_PROCESSEVENT: whether the event's message is one the source posted to
// its application (eventMessage, with the source's Id), its TWAIN message in
// *msg. The event's TWMessage is set to MSG_NULL first.
bool OwnEvent(const SourceSession& session, UINT eventMessage, pTW_EVENT event, TW_UINT16* msg);

}  // namespace vscan
