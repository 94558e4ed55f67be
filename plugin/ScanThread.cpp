// The scan object's background thread and the road of one scan: the request
// loop, the hidden owner window of the scanner's dialogs, the settings handed
// to the scanning library, the multipage acquisition with its three
// callbacks, the end of a scan, and the single-image acquisition of the
// browser thread.
//
// Every request runs inside a catch-all: a thrown error is logged and
// reported as scan error 58 (a scan or import then ends with
// "onacquirefailed"), and the thread goes on with the next request.
#include <exception>
#include <mutex>

#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/ScanPageWorker.h"
#include "plugin/ScanShared.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/attach.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_owner.h"
#include "scanlib/dib/dib_page_gray.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/acquire_multipage.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/transfer.h"

namespace {

// Popup with border and system menu, not visible.
constexpr DWORD kOwnerWindowStyle = 0x80880000u;
constexpr int kOwnerWindowSize = 32;
// How long a finishing thread waits for another scan object's request before
// it leaves the session to that object.
constexpr int kCloseWaitMs = 2000;
// How long the single-image acquisition waits for a finished request's
// clean-up (disabling the source).
constexpr int kCleanUpWaitMs = 2000;

// Runs one step of a scanned page (the callback, the first or the second
// stage) and answers what it answers; an exception is logged as the page
// callback's failure, drop() lets go of the page the step was given, the
// failure is recorded and the step answers 1.
template <typename Step, typename Drop>
int GuardedPageStep(Step step, Drop drop) {
  try {
    return step();
  } catch (const std::exception& e) {
    LogPrintf("**page callback failed: %s\n", e.what());
  } catch (...) {
    LogPrintf("**page callback failed: unknown exception\n");
  }
  drop();
  TWAIN_RecordError(kErrFailure, "PageCallback");
  return 1;
}

}  // namespace

void ScanAPI::PumpMessages(HWND window) {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
  LogPrintf("PumpMessages<.");
  bool first = true;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!first) LogPrintf(".");
    first = false;
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (window && IsDialogMessageA(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  LogPrintf(">\n");
}

bool ScanAPI::OnBackgroundThread() const {
  DWORD self = GetCurrentThreadId();
  return (m_threadId != 0 && self == m_threadId) || (m_workerThreadId != 0 && self == m_workerThreadId) ||
         (m_deliveryThreadId != 0 && self == m_deliveryThreadId);
}

void ScanAPI::BackgroundThread() {
  LogPrintf("Tessivane background thread running.\n");
  m_bBusy = false;
  HWND owner = nullptr, browser = nullptr;
  while (!m_bStop) {
    ScanRequest request;
    if (!PopRequest(request)) {
      PumpMessages(browser);
      if (!m_bStop) MsgWaitForMultipleObjects(1, &m_hQueueEvent, FALSE, 100, QS_ALLINPUT);
      continue;
    }
    try {
      RunRequest(request, owner, browser);
    } catch (const std::exception& e) {
      LogPrintf("**request op(%d) failed: %s\n", request.op, e.what());
      m_pRoot->ScanError(kErrFailure, "Scan request failed.");
    } catch (...) {
      LogPrintf("**request op(%d) failed: unknown exception\n", request.op);
      m_pRoot->ScanError(kErrFailure, "Scan request failed.");
    }
    // The request copy goes here with its callback; the framework releases
    // the script function on the browser thread.
  }
  m_pageWorker.reset();
  std::atomic<bool> never{false};
  if (LockScanner(never, kCloseWaitMs)) {
    std::lock_guard<std::mutex> hold(ScannerLock(), std::adopt_lock);
    TWAIN_CloseDSM(owner);
  } else {
    LogPrintf("another scan object keeps the session: the source manager stays open\n");
  }
  PumpMessages(browser);
  if (owner) DestroyWindow(owner);
  LogPrintf("Tessivane background thread done.\n");
}

void ScanAPI::RunRequest(const ScanRequest& request, HWND& owner, HWND& browser) {
  browser = m_pRoot->GetBrowserWindow();
  if (browser) LogPrintf("m_control->m_hWnd = 0x%p\n", static_cast<void*>(browser));
  if (!owner) {
    // Windows here have no rectangle to centre on: the owner window sits at
    // the origin, owned by the browser window when there is one.
    owner = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "Tessivane", kOwnerWindowStyle, 0, 0, kOwnerWindowSize,
                            kOwnerWindowSize, browser, nullptr, GetModuleHandleA(nullptr), nullptr);
    PumpMessages(browser);
  }
  if (!LockScanner(m_bStop)) return;
  std::lock_guard<std::mutex> hold(ScannerLock(), std::adopt_lock);
  struct Holding {
    std::atomic<bool>& owns;
    explicit Holding(std::atomic<bool>& o) : owns(o) { owns = true; }
    ~Holding() { owns = false; }
  } holding(m_ownsScanner);
  m_runFinished = true;
  m_abortedRun = false;
  try {
    // Between requests a manager is loaded but not open only after a fault
    // inside it or a source blocked it: it is unloaded, and loaded afresh.
    if (TWAIN_State() == DSM_LOADED) TWAIN_UnloadSourceManager();
    if (TWAIN_State() < DSM_OPEN) TWAIN_OpenSourceManager(owner);
    switch (request.op) {
      case kScanOpScan:
        BackgroundScan(request, owner);
        break;
      case kScanOpImportFiles:
        BackgroundImportFiles(browser);
        break;
      case kScanOpSupportedValues:
        BackgroundGetSupportedValues(request);
        break;
      case kScanOpSettingsDialog:
        BackgroundSettingsDialog(owner, request);
        break;
      default:
        break;
    }
  } catch (...) {
    // A scan or import that ended by an exception still ends for the page.
    if (!m_runFinished) {
      TWAIN_RecordError(kErrFailure, "Scan request failed.");
      m_pRoot->AcquireFailed();
    }
    TWAIN_DisableSource();
    TWAIN_CloseSource();
    LetGoOfStuckSource(SOURCE_OPEN);
    m_bAbort = false;
    throw;
  }
  TWAIN_DisableSource();
  bool close = m_bAbort || m_abortedRun || TWAIN_State() >= SOURCE_ENABLED;
  if (close) TWAIN_CloseSource();
  LetGoOfStuckSource(close ? SOURCE_OPEN : SOURCE_ENABLED);
  PumpMessages(browser);
  m_bAbort = false;
}

void ScanAPI::LetGoOfStuckSource(int stuckState) {
  // A source that refused the steps back (disable, close) would fail every
  // later request: the manager is unloaded with it, and the next request
  // loads both afresh.
  if (TWAIN_State() < stuckState) return;
  LogPrintf("**the source cannot be closed: unloading the source manager\n");
  TWAIN_UnloadSourceManager();
}

void ScanAPI::BeginRun() {
  m_run = Settings();
  m_nLastSheetNo = -1;
  m_runFinished = false;
  std::lock_guard<std::mutex> hold(m_pendingMutex);
  m_pendingImages.clear();
  m_lPendingAcquiredEvents = 0;
}

void ScanAPI::BackgroundScan(const ScanRequest& request, HWND owner) {
  LogPrintf("BackgroundScan starting\n");
  LogScope scope;
  BeginRun();
  TWAIN_AsynchronousCancel(0);
  bool ok;
  if (TWAIN_OpenSource(request.source.c_str()) != 1) {
    ReportLibraryError();
    ok = false;
  } else {
    ok = AcquirePages(owner);
  }
  // An aborted scan fails as cancelled by the user, also when the library
  // ended the batch quietly after the page it was holding back.
  if (m_bAbort) {
    if (TWAIN_LastErrorCode() == 0) TWAIN_RecordError(kErrCancelled, "");
    ok = false;
  }
  FinishScan(ok);
  scope.Leave();
  LogPrintf("BackgroundScan done\n");
}

bool ScanAPI::AcquirePages(HWND owner) {
  TWAIN_TrackLastImageInfo(1);
  TWAIN_DisableParent(0);
  TWAIN_SetMultiTransfer(1);
  if (!ApplySettings()) return false;
  // The pages' straightening and crop are made on the page worker too.
  // However the batch ends, no page is left on the worker after it.
  DeferPageGeometry(true);
  struct Settled {
    ScanAPI* scan;
    ~Settled() {
      if (scan->m_pageWorker) scan->m_pageWorker->Finish();
      DeferPageGeometry(false);
    }
  } settled{this};
  int result = AcquireMultipage(owner, &ScanAPI::BeforeFirstPageCallback, &ScanAPI::PageCallback,
                                &ScanAPI::AfterLastPageCallback, m_pRoot);
  // A device fault (a jam, a double feed, an open door) reaches the page as a
  // scan error of its own before "onacquirefailed"; a cancel does not.
  int code = TWAIN_LastErrorCode();
  if (result != 0 && code != 0 && code != 19) ReportLibraryError();
  return result == 0;
}

bool ScanAPI::ApplySettings() {
  const ScanSettings& s = m_run;
  TWAIN_SetHideUI(!s.useUI);
  TWAIN_SetIndicators(s.showProgress);
  // With the image engine on, it crops, deskews and drops blank pages.
  TWAIN_SetAutoCrop(s.autoCrop && !s.applyZMT ? 1 : 0);
  TWAIN_SetAutoDeskew(s.deskew && !s.applyZMT ? 1 : 0);
  TWAIN_SetBlankPageMode(s.discardBlankPages && !s.applyZMT ? 1 : 0);
  if (TWAIN_State() != SOURCE_OPEN && TWAIN_OpenSource(s.source.c_str()) != 1) return false;
  if (s.feeder >= 0) TWAIN_SelectFeeder(s.feeder);
  if (s.duplex >= 0) TWAIN_EnableDuplex(s.duplex);
  SetupPixelType();
  TWAIN_SetResolution(s.dpi);
  if (s.threshold >= 0) TWAIN_SetThreshold(static_cast<double>(s.threshold));
  TWAIN_SetNominalBrightness(s.brightness);
  TWAIN_SetNominalContrast(s.contrast);
  if (s.paperSize >= 0) TWAIN_SetPaperSize(s.paperSize);
  if (s.orientation >= 0) TWAIN_SetCapOneValue(ICAP_ORIENTATION, TWTY_UINT16, s.orientation != 0 ? TWOR_LANDSCAPE : 0);
  if (s.maxPages <= 0) return true;
  int n = s.maxPages;
  if (TWAIN_IsDuplexEnabled()) n *= 2;
  TWAIN_SetXferCount(n);
  TWAIN_SetAutoScan(0);
  return true;
}

void ScanAPI::SetupPixelType() {
  const ScanSettings& s = m_run;
  int type;
  int r = s.resultPixelType;
  if (s.pixelType >= 0) type = s.pixelType;
  else if (s.applyZMT) type = r == 1 ? 1 : 2;
  else type = r >= 0 && r <= 2 ? r : 0;
  TWAIN_SetPixelType(type);
}

int ScanAPI::BeforeFirstPageCallback(void* root) {
  static_cast<TessivaneAPI*>(root)->Clear();
  return 0;
}

int ScanAPI::AfterLastPageCallback(void* root) {
  // The last page handed over is finished before the batch ends.
  ScanAPI* scan = static_cast<TessivaneAPI*>(root)->GetScan().get();
  return scan->m_pageWorker ? scan->m_pageWorker->Finish() : 0;
}

int ScanAPI::PageCallback(HDIB hdib, void* user) {
  auto* root = static_cast<TessivaneAPI*>(user);
  ScanAPI* scan = root->GetScan().get();
  DibApiOwner page(hdib);
  // What the scan knows of the page now, before the next transfer moves on.
  PageGeometry geometry = TakePendingGeometry(hdib);
  HDIB gray = DibTakePageGray(hdib);
  int side = TWAIN_LastPageSide();
  int sheet = TWAIN_LastSheetNumber();
  const char* imprinted = TWAIN_EndorsedText();
  std::string text = imprinted ? imprinted : "";
  return GuardedPageStep([&] {
    if (!scan->m_pageWorker)
      scan->m_pageWorker = std::make_unique<ScanPageWorker>([] { PumpMessages(nullptr); }, true);
    ScanPageWorker& worker = *scan->m_pageWorker;
    bool newSheet = sheet != scan->m_nLastSheetNo;
    int handed = worker.Hand([scan, root, hdib, gray, geometry, side, sheet, newSheet, text] {
      return scan->FinishPage(root, hdib, gray, geometry, side, sheet, newSheet, text);
    });
    if (handed != 0) {
      // The page before failed: the scan stops there, and this page goes.
      DibOwner(gray).reset();
      page.reset();
      return handed;
    }
    page.release();  // the worker's now
    if (sheet >= 0) scan->m_nLastSheetNo = sheet;
    return 0;
  }, [&] {
    DibOwner(gray).reset();
    page.reset();
  });
}

int ScanAPI::FinishPage(TessivaneAPI* root, HDIB hdib, HDIB gray, PageGeometry geometry, int side, int sheet,
                        bool newSheet, const std::string& imprinted) {
  m_workerThreadId = GetCurrentThreadId();
  DibApiOwner page(hdib);
  DibSetPageGray(hdib, gray);
  struct Cleared {
    ~Cleared() { DibClearPageGray(); }
  } cleared;
  return GuardedPageStep([&] {
    if (geometry.deskew || geometry.crop) {
      DibOwner pageGray(DibTakePageGray(page.get()));
      FinishPageGeometry(page.inout(), pageGray.inout(), geometry);
      DibSetPageGray(page.get(), pageGray.release());
    }
    char patchCode = 0;
    if (!PreparePage(*page.inout(), patchCode)) {
      page.reset();
      return 1;
    }
    if (!page) return 0;
    // Barcodes and delivery in the second stage, while this thread takes
    // the next page (the engine's next call among it); the gray goes along
    // for the barcodes.
    DibOwner pageGray(DibTakePageGray(page.get()));
    HDIB kept = page.get(), keptGray = pageGray.get();
    ScanPageWorker::Job rest = [this, root, kept, keptGray, patchCode, side, sheet, newSheet, imprinted] {
      return DeliverPage(root, kept, keptGray, patchCode, side, sheet, newSheet, imprinted);
    };
    page.release();
    pageGray.release();
    int handed = m_pageWorker->Continue(std::move(rest));
    if (handed != 0) {
      // The page before failed in the second stage: this one goes.
      DibOwner(keptGray).reset();
      DibApiOwner(kept).reset();
    }
    return handed;
  }, [&] { page.reset(); });
}

int ScanAPI::DeliverPage(TessivaneAPI* root, HDIB hdib, HDIB gray, char patchCode, int side, int sheet,
                         bool newSheet, const std::string& imprinted) {
  m_deliveryThreadId = GetCurrentThreadId();
  DibApiOwner page(hdib);
  DibSetPageGray(hdib, gray);
  struct Cleared {
    ~Cleared() { DibClearPageGray(); }  // the gray has served the page's barcodes
  } cleared;
  return GuardedPageStep([&] {
    FB::VariantList barcodes;
    if (!CompletePage(*page.inout(), barcodes)) {
      page.reset();
      return 1;
    }
    ImageAPIPtr image = MakeImageFromDib(root, page.get());
    if (!image) {
      LogPrintf("**memory allocation failed.\n");
      page.reset();
      return 1;
    }
    page.release();  // the image owns it now
    image->SetPatchCode(patchCode);
    image->SetBarcodes(barcodes);
    if (side >= 0) image->SetPageSide(side);
    if (sheet >= 0) {
      image->SetSheetNumber(sheet);
      image->SetNewSheet(newSheet);
    }
    image->SetImprintedText(imprinted);
    DeliverImageToApp(image, true);
    return 0;
  }, [&] { page.reset(); });
}

void ScanAPI::ReportLibraryError() {
  // The error stays recorded: "onacquirefailed" reports it again.
  m_pRoot->ScanError(TWAIN_LastErrorCode(), TWAIN_LastErrorText());
}

void ScanAPI::FinishScan(bool success) {
  m_runFinished = true;
  WaitForImageReceived();
  if (m_bAbort) m_abortedRun = true;
  if (success) m_pRoot->AcquireDone();
  else m_pRoot->AcquireFailed();
}

bool ScanAPI::WaitForIdle() {
  for (int i = 0; i < kCleanUpWaitMs / 10 && IsBusy() && m_runFinished && QueueEmpty(); ++i) Sleep(10);
  return !IsBusy();
}

bool ScanAPI::SingleImage() {
  LogPrintf("Scan.SingleImage()\n");
  LogScope logScope;
  bool result = false;
  // The session and the engine belong to one request at a time: while any
  // scan object runs one, the browser thread does not touch them.
  if (!WaitForIdle() || !ScannerLock().try_lock()) {
    LogPrintf("**a scan request is running\n");
    m_pRoot->ScanError(kErrFailure, "AcquireSingleImage: a scan is running.");
    return false;
  }
  std::lock_guard<std::mutex> hold(ScannerLock(), std::adopt_lock);
  BeginRun();
  if (ApplySettings()) {
    DibApiOwner page(TWAIN_Acquire(nullptr));
    if (page) {
      FB::VariantList barcodes;
      char patchCode = 0;
      if (!PostProcessImage(*page.inout(), barcodes, patchCode)) {
        page.reset();
      } else if (!page) {
        result = true;
      } else if (ImageAPIPtr image = MakeImageFromDib(m_pRoot, page.get())) {
        page.release();  // the image owns it now
        image->SetPatchCode(patchCode);
        image->SetBarcodes(barcodes);
        image->SetSheetNumber(0);
        DeliverImageToApp(image, true);
        result = true;
      } else {
        page.reset();
      }
    }
  }
  FinishScan(result);
  return result;
}
