// Multipage acquisition: the batch loop with its three callbacks, blank
// discards, the scan-another-page prompt, the workarounds for sources that
// ask to close in mid-batch, and side and sheet tracking from the source's
// extended image information.
#include "scanlib/twain/acquire_multipage.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/ext_image_info.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/transfer.h"

namespace {

constexpr int kPromptChars = 127;

// State that outlives a batch. StartTracking resets side, sheet and page number for each batch,
// while the prompt and the on switch stay as the caller set them.
struct Tracking {
  char prompt[kPromptChars + 1] = "";
  bool on = false;
  int pageSide = -1;
  int sheet = -1;
  int lastPageNumber = 0;
  bool feeder = false;
  bool duplex = false;
  char endorsed[256] = "";
};

Tracking& Tr() {
  static Tracking tracking;
  return tracking;
}

// Tells an item the source did not return from one it returned with the value 0. UpdateTracking
// asks this before it reads a value.
bool Answered(int code) { return TWAIN_ExtendedInfoItemCount(code) > 0; }

int InfoInt(int code) { return TWAIN_ExtendedInfoInt(code, 0); }

const char* InfoText(int code) {
  const char* text = TWAIN_ExtendedInfoString(code, 0);
  return text ? text : "";
}

// The list must end in a null pointer. The search respects case, so callers list the spellings
// they accept.
bool HasAny(const char* text, const char* const* words) {
  for (; *words; ++words)
    if (std::strstr(text, *words)) return true;
  return false;
}

void StartTracking(bool feeder, bool duplex) {
  Tracking& t = Tr();
  t.feeder = feeder;
  t.duplex = duplex;
  if (t.on && TWAIN_IsExtendedInfoSupported()) {
    for (int code : {TWEI_ENDORSEDTEXT, TWEI_BOOKNAME, TWEI_CHAPTERNUMBER, TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER,
                     TWEI_CAMERA, TWEI_PAGESIDE, TWEI_PAPERCOUNT})
      TWAIN_EnableExtendedInfo(code, 1);
  }
  t.pageSide = -1;
  t.sheet = -1;
  t.lastPageNumber = 0;
  // The starting side is chosen for the flip in UpdateTracking. Duplex starts at 0, so the first
  // page flips to 1, the front; simplex stays at 1 for its pages.
  if (feeder) t.pageSide = duplex ? 0 : 1;
}

// Predicts the side first, then lets the source's answers correct it. In duplex without any
// answers, three pages give side 1 sheet 0, side 0 sheet 0, side 1 sheet 1.
void UpdateTracking() {
  Tracking& t = Tr();
  if (t.feeder) {
    if (t.duplex) t.pageSide = t.pageSide == 1 ? 0 : 1;
    int pageNo = -1;
    if (Answered(TWEI_PAGENUMBER)) {
      pageNo = InfoInt(TWEI_PAGENUMBER);
      LogPrintf("TWEI_PAGENUMBER => %d\n", pageNo);
    }
    int side = -1;
    if (Answered(TWEI_PAGESIDE)) {
      int v = InfoInt(TWEI_PAGESIDE);
      LogPrintf("TWEI_PAGESIDE => %d\n", v);
      // A value that is neither top nor bottom leaves side at -1, and the predicted side then
      // stands.
      side = v == TWCS_TOP ? 1 : v == TWCS_BOTTOM ? 0 : -1;
    } else if (Answered(TWEI_CAMERA)) {
      const char* camera = InfoText(TWEI_CAMERA);
      LogPrintf("TWEI_CAMERA => %s\n", camera);
      static const char* const kFront[] = {"TOP", "Top", "top", "FRONT", "Front", "front", nullptr};
      static const char* const kBack[] = {"BOTTOM", "Bottom", "bottom", "BACK", "Back",
                                          "back",   "REAR",   "Rear",   "rear", nullptr};
      side = HasAny(camera, kFront) ? 1 : HasAny(camera, kBack) ? 0 : -1;
    }
    if (side >= 0) {
      LogPrintf("gnPageSide=%d  scannerSide=%d  scannerPageNo=%d\n", t.pageSide, side, pageNo);
      // A front was predicted but a back arrived, so the front of a new sheet never came. The
      // sheet is counted here because the line that counts sheets below does so only for fronts.
      if (t.pageSide == 1 && side == 0) {
        LogPrintf("  infer skipped front, new sheet.\n");
        ++t.sheet;
      } else if (t.pageSide != 1 && side == 0 && pageNo > 1 && pageNo - t.lastPageNumber > 1) {
        LogPrintf("  infer new sheet from PageNo\n");
        ++t.sheet;
      }
      t.pageSide = side;
    }
    if (t.pageSide == 1) ++t.sheet;
    if (Answered(TWEI_PAPERCOUNT)) {
      int count = InfoInt(TWEI_PAPERCOUNT);
      LogPrintf("TWEI_PAPERCOUNT => %d\n", count);
      // The source's own paper count replaces the derived number. It counts from 1, so a count of
      // 3 makes the sheet number 2.
      if (count > 0) t.sheet = count - 1;
    }
    if (pageNo > 0) t.lastPageNumber = pageNo;
  }
  // Cleared for each page, so a page without endorser text does not show the text of the page
  // before.
  t.endorsed[0] = 0;
  if (Answered(TWEI_ENDORSEDTEXT)) std::snprintf(t.endorsed, sizeof t.endorsed, "%s", InfoText(TWEI_ENDORSEDTEXT));
  LogPrintf("Last Image Tracking:\n  PageSide: %d\n  SheetNo: %d\n", t.pageSide, t.sheet);
}

// The settings a batch assumes unless the caller made them: every page, from
// the feeder, scanning on its own, with a mechanism that yields bitmaps.
void FeederDefaults() {
  DeferredSettings& d = Deferred();
  if (d.xferCount == 0 && d.xferCountWhileOpen == 0) {
    LogPrintf("..Defaulting XferCount=-1\n");
    TWAIN_SetXferCount(-1);
  }
  if (!CapCaches().feederSelected) {
    LogPrintf("..Defaulting Feeder=1\n");
    TWAIN_SelectFeeder(1);
  }
  // TWAIN_SetXferCount stores the count in one field before the source is open and in the other
  // afterwards, so both are looked at. Auto-scan is defaulted only for an unlimited count, -1,
  // that the caller has not paired with a setting of its own.
  int count = d.xferCount != 0 ? d.xferCount : d.xferCountWhileOpen;
  if (count == -1 && d.autoScan == -1) {
    LogPrintf("..Defaulting AutoScan=1\n");
    TWAIN_SetAutoScan(1);
  }
  // Auto-feed selects the feeder: a caller that chose the flatbed keeps it.
  if (d.autoFeed == -1 && !(CapCaches().feederSelected && !CapCaches().feederOn)) {
    LogPrintf("..Defaulting AutoFeed=1\n");
    SetAutoFeed(1);
  }
  // The batch loop waits for bitmaps, which file transfers would not give it. Memory transfer is
  // kept if chosen; any other value becomes native.
  if (d.xferMech == TWSX_FILE) {
    LogPrintf("** Forcing XferMech from File to Native.\n");
    d.xferMech = TWSX_NATIVE;
  } else if (d.xferMech != TWSX_NATIVE && d.xferMech != TWSX_MEMORY) {
    d.xferMech = TWSX_NATIVE;
  }
}

bool ProductNameIs(const char* name) { return strcasecmp(Session().sourceIdentity.ProductName, name) == 0; }
bool ProductNameHas(const char* text) { return std::strstr(Session().sourceIdentity.ProductName, text) != nullptr; }
bool FamilyHas(const char* text) { return std::strstr(Session().sourceIdentity.ProductFamily, text) != nullptr; }

// What a source that asked to close in the first passes does: the next page
// at once, the usual follow-up, or stop.
enum class CloseAnswer { NextPage, FollowUp, Stop };

// Rules for particular sources, tried in order. A "No" to a prompt does not return at once but
// falls through to the later rules and, when none fits, to Stop.
CloseAnswer IgnoreCloseRequest(HWND parent, bool feeder, bool gotPage) {
  TwainSession& s = Session();
  bool hideUI = GetLibraryOptions().hideUI != 0;
  if (FamilyHas("TravelScan") && gotPage) {
    LogPrintf("#Hack[TravelScan] got a page, ignore CLOSEDSREQ\n");
    if (!hideUI || ScanAnotherPagePrompt(parent)) return CloseAnswer::NextPage;
  }
  if (!feeder && std::strncmp(s.sourceIdentity.ProductName, "WIA-", 4) == 0) {
    LogPrintf("#Hack[WIA]\n");
    if (ScanAnotherPagePrompt(parent)) return CloseAnswer::NextPage;
  }
  if (hideUI && !feeder && std::strcmp(s.sourceIdentity.Manufacturer, "Hewlett-Packard") == 0) {
    LogPrintf("#Hack[HP] not feeder, no UI: ignore CLOSEDSREQ\n");
    return CloseAnswer::FollowUp;
  }
  for (const char* series : {"Lexmark 1200 Series", "Lexmark 8300 Series"}) {
    if (ProductNameHas(series)) {
      LogPrintf("#Hack[%s] ignore CLOSEDSREQ\n", series);
      return CloseAnswer::FollowUp;
    }
  }
  return CloseAnswer::Stop;
}

}  // namespace

void TWAIN_SetScanAnotherPagePrompt(const char* text) {
  LogTwainEntry("SetScanAnotherPagePrompt('%s')\n", text ? text : "");
  std::snprintf(Tr().prompt, sizeof Tr().prompt, "%s", text ? text : "");
}

void TWAIN_TrackLastImageInfo(int on) {
  LogTwainEntry("TrackLastImageInfo(%d)\n", on);
  Tr().on = on != 0;
  Tr().pageSide = -1;
  Tr().sheet = -1;
}

int TWAIN_LastPageSide() { return Tr().pageSide; }
int TWAIN_LastSheetNumber() { return Tr().sheet; }

const char* TWAIN_EndorsedText() {
  if (!Tr().on || !Tr().endorsed[0]) return nullptr;
  LogPrintf("TWEI_ENDORSEDTEXT => %s\n", Tr().endorsed);
  return Tr().endorsed;
}

int ScanAnotherPagePrompt(HWND window) {
  const char* text = Tr().prompt[0] ? Tr().prompt : PickLocalizedText(kScanAnotherPageTexts);
  // A stale window handle is treated like none, and the active window owns the box instead.
  HWND owner = window && IsWindow(window) ? window : nullptr;
  if (!owner) {
    owner = GetActiveWindow();
    LogPrintf("using hwnd=GetActiveWindow()=%08x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)));
  }
  LogPrintf("Prompt for next page => ");
  // With nobody to see the box its default button would answer, and a
  // default of Yes would keep a flatbed batch going for ever.
  if (!Win32_HasMessageBoxResponder()) {
    LogPrintf("nobody to answer, IDNO\n");
    return 0;
  }
  UINT type = MB_YESNO | MB_ICONQUESTION | (GetLibraryOptions().scanAnotherPageDefault ? MB_DEFBUTTON1 : MB_DEFBUTTON2);
  int answer = MessageBoxA(owner, text, GetAppTitle(), type);
  // A box that failed or had nobody to answer it never counts as "Yes".
  if (answer != IDYES) {
    LogPrintf("IDNO\n");
    return 0;
  }
  LogPrintf("IDYES\n");
  return 1;
}

// Runs in three stages: setup, a loop that waits for one bitmap per pass, and cleanup that
// restores the multi-transfer and error message settings. A non-zero result from setup skips the
// loop but not the cleanup.
int AcquireMultipage(HWND window, FirstPageCallback first, PageCallback page, BatchDoneCallback done, void* user) {
  SessionHold hold;
  TwainSession& s = Session();
  const LibraryOptions& options = GetLibraryOptions();
  int savedMulti = options.multiTransfer;
  int savedState = s.state;
  TWAIN_SetMultiTransfer(1);
  LogPrintf("AcquireMultipage\n");
  LogScope scope;
  ClearThreadError();
  int pages = 0, blanks = 0, result = 0;
  HWND parent = ResolveParentWindow(window);
  if (!parent) {
    result = -1;
  } else {
    LogFlush();
    // Capabilities can normally be set only while the source is open but not enabled, so an
    // enabled source is taken back before the defaults are applied.
    if (s.state > SOURCE_OPEN) DisableSource();
    FeederDefaults();
    if (!PreAcquire(parent)) result = -1;
  }
  if (result == 0) {
    int savedSuppress = SuppressErrorMessages(1);
    bool feeder = IsFeederSelected() != 0;
    bool duplex = feeder && TWAIN_IsDuplexEnabled() != 0;
    StartTracking(feeder, duplex);
    if (!EnableSource(parent)) {
      // The reason for the failed enable is read before DropToState changes the session, because
      // it decides between -10 and -1.
      unsigned twrc = LastTwrc();
      bool cancelled = twrc == TWRC_CANCEL || TWAIN_LastErrorCode() == kErrCancelled || CloseRequestSeen();
      DropToState(savedState);
      result = cancelled ? -10 : -1;
    } else {
      bool firstCalled = false;
      int firstAnswer = 0;
      // Stays true while each pass so far has ended in a close request. After one pass without
      // such a request the source is known not to ask each time, and its next request stops the
      // batch.
      bool everyPassClosed = true;
      for (;;) {
        ClearThreadError();
        DibApiOwner hdib(WaitForNativeXfer(parent));
        bool gotPage = static_cast<bool>(hdib);
        // No bitmap and no error is not a failure: the pass goes on to the close request and
        // follow-up tests below.
        if (!hdib && TWAIN_LastErrorCode() != 0) {
          if (TWAIN_LastErrorCode() == kErrCancelled && pages > 0) {
            // A user cancel after pages were handed over ends the batch normally.
            ClearThreadError();
            LogPrintf("device disabled, stop scanning\n");
          } else if (TWAIN_LastErrorCode() == kErrCancelled && pages == 0 && CloseRequestSeen()) {
            result = -10;
          } else {
            result = -1;
          }
          break;
        }
        if (hdib) {
          // Runs before the blank test, because a discarded blank side still uses up a side or a
          // sheet.
          if (Tr().on) UpdateTracking();
          // Blanks do not count as pages, so the first-page callback waits for the first page that
          // is kept.
          if (LastPageWasBlank()) {
            hdib.reset();
            ++blanks;
          } else {
            if (pages == 0) {
              firstCalled = true;
              // A non-zero answer here ends the batch: the page is freed instead of handed over,
              // and the done callback is not run.
              firstAnswer = result = first ? first(user) : 0;
            }
            ++pages;
            // The page callback owns the page; without one it is freed here.
            if (result == 0 && page) result = page(hdib.release(), user);
            hdib.reset();
            if (result != 0) break;
          }
        }
        PumpMessages(kPumpShort);
        if (CloseRequestSeen()) {
          CloseAnswer answer = everyPassClosed ? IgnoreCloseRequest(parent, feeder, gotPage) : CloseAnswer::Stop;
          if (answer == CloseAnswer::Stop) {
            if (pages > 0 && TWAIN_LastErrorCode() == kErrCancelled) ClearThreadError();
            LogPrintf("device disabled, stop scanning\n");
            break;
          }
          // FollowUp does not continue here; it goes through the same tests as a pass without a
          // close request.
          if (answer == CloseAnswer::NextPage) continue;
        } else {
          everyPassClosed = false;
        }
        // With the source's own window in use, the user decides there when to scan or close. The
        // tests below are for hidden-window batches.
        if (!options.hideUI) continue;
        if (!gotPage) break;
        // The source already has another image waiting, so it is fetched without a prompt.
        if (s.state == TRANSFER_READY) continue;
        // This family is asked about the next page even when a feeder is selected, so it is tested
        // before the empty-feeder rule.
        if (strncasecmp(s.sourceIdentity.ProductFamily, "TravelScan", 34) == 0) {
          LogPrintf("#Hack[TravelScan] treat like flatbed\n");
        } else if (feeder) {
          LogPrintf("Infer: Feeder empty\n");
          break;
        }
        if (!ScanAnotherPagePrompt(parent)) break;
        if (ProductNameIs("hp scanjet 8200 series TWAIN")) {
          LogPrintf("#Hack[HP/non-ADF] force device closed, then re-open.\n");
          // Copied first, so that reopening does not depend on what CloseSource does to the
          // session's identity.
          char name[34];
          std::snprintf(name, sizeof name, "%s", s.sourceIdentity.ProductName);
          CloseSource();
          if (!OpenSource(name) || !PreAcquire(parent)) break;
        } else if (!DisableSource()) {
          break;
        }
      }
      LogPrintf("-scan loop ended\n");
      // Catches errors recorded on the way out, such as a failed reopen. A cancel after delivered
      // pages was cleared earlier, so it does not turn a good batch into -1.
      if (result == 0 && TWAIN_LastErrorCode() != 0) {
        LogPrintf("note: Error recorded\n");
        result = -1;
      }
      // Runs even when the page callback or an error stopped the batch, as long as a page was kept
      // and the first callback agreed. Its answer counts only if nothing has set a result before.
      if (firstCalled && firstAnswer == 0 && done) {
        int answer = done(user);
        if (result == 0) result = answer;
      }
    }
    SuppressErrorMessages(savedSuppress);
  }
  TWAIN_SetMultiTransfer(savedMulti);
  PostAcquire();
  DibClearPageGray();  // the last page's gray copy has served its barcodes
  LogPrintf("Acquired & Processed: %d  BlankDiscards: %d\n", pages, blanks);
  scope.Leave();
  LogPrintf("AcquireMultipage => %d\n", result);
  return result;
}
