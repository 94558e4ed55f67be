// ScanAPI: the scan object "Scan" of the root. It holds every scanner and
// image-processing setting as a script property, takes the page's requests on
// the browser thread and runs them, one at a time, on its own background
// thread.
//
//   Script members  Start, Abort, ShowSettingsDialog, GetSupportedValues,
//                   ImportFiles; the settings properties, Barcodes,
//                   Deliverables, DefaultSource              (ScanAPI.cpp)
//   Requests        Enqueue, EnqueueWithCallback, PopRequest, IsBusy
//   Background      BackgroundThread, BackgroundScan, AcquirePages,
//                   ApplySettings, SetupPixelType, FinishScan, SingleImage,
//                   PumpMessages                              (ScanThread.cpp)
//   Pages           PostProcessImage, PreparePage, CompletePage,
//                   NormalizePixelType                    (ScanPostProcess.cpp),
//                   PageCallback, FinishPage, DeliverPage     (ScanThread.cpp)
//   Delivery        DeliverImageToApp, FireImageAcquired,
//                   WaitForImageReceived, ImageReceived      (ScanDelivery.cpp)
//   Import          BackgroundImportFiles, ImportFile, ImportPDF,
//                   ImportPage                               (ScanImport.cpp)
//   Source queries  BackgroundSettingsDialog       (ScanSettingsDialog.cpp),
//                   BackgroundGetSupportedValues  (ScanSupportedValues.cpp)
//
// Threads. Script members run on the browser thread. The property values
// live in one ScanSettings record under m_settingsMutex; each request (and
// SingleImage) takes its own copy of them when it starts, so the background
// thread never reads a string or map that the page is changing. The flags
// are atomic. Every request holds the process-wide scanner lock for its whole
// run: the TWAIN session and the image engine serve one scan object at a time.
// A scan's pages are finished on the page worker (ScanPageWorker.h) in two
// stages, one page at a time in each and in order: the library's
// straightening and crop and the engine on the first, barcodes and delivery
// on the second, while the background thread transfers the next page; only
// the first stage calls the engine meanwhile.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FB/JSAPIAuto.h"
#include "scanlib/dib/dib.h"

class TessivaneAPI;
class ImageAPI;
class ScanPageWorker;
struct PageGeometry;

// Request kinds of the queue; 0 means no request.
enum ScanOp : int {
  kScanOpNone = 0,
  kScanOpScan = 1,
  kScanOpImportFiles = 2,
  kScanOpSupportedValues = 3,
  kScanOpSettingsDialog = 4,
};

// One queue entry. The callback is released on the browser thread by the
// framework whichever thread drops the last reference.
struct ScanRequest {
  int op = kScanOpNone;
  std::string source;  // code page 1252, the value of Source when queued
  FB::JSObjectPtr callback;
};

// The stored property values. Integers left at -1 leave the scanner's
// default; DPI, Brightness and Contrast are always handed over.
struct ScanSettings {
  std::string source;  // code page 1252
  bool useUI = true;
  bool showProgress = true;
  int pixelType = -1;
  int duplex = -1;
  double dpi = -1.0;
  int feeder = -1;
  int paperSize = -1;
  int orientation = -1;
  bool applyZMT = false;
  bool disableZMTIfInstalled = false;
  double brightness = 0.0;
  double contrast = 0.0;
  int threshold = -1;
  int resultPixelType = -1;
  bool suppressBackgroundColor = false;
  bool discardBlankPages = false;
  bool deskew = false;
  bool autoRotate = false;
  bool autoCrop = false;
  bool holeFill = false;
  bool despeckle = false;
  bool detectPatchCodes = false;
  int maxPages = -1;
  std::string ozmtSettings;
  // Barcode reading is off until Barcodes is first assigned.
  uint32_t barcodeTypes = 0;
  int barcodeCount = 0;
  // Deliverables: a thumbnail when both are above 0; a local file when the
  // format is not empty.
  int thumbWidth = 0;
  int thumbHeight = 0;
  std::string localFileFormat;
  FB::VariantMap localFileOptions;
};

// How long the background thread waits for the page to take an image before
// it fires the next one. Tests may shorten it; the page cannot change it.
constexpr int kImageReceivedTimeoutMs = 9000;

class ScanAPI : public FB::JSAPIAuto {
 public:
  explicit ScanAPI(TessivaneAPI* root);
  ~ScanAPI() override;

  // Stops the background thread and waits for it; later calls do nothing.
  void shutdown() override;
  bool HasThread() const { return m_hThread != nullptr; }

  // Script methods.
  bool Start();
  bool Abort();
  void ShowSettingsDialog(const FB::JSObjectPtr& callback);
  void GetSupportedValues(const FB::JSObjectPtr& callback);
  bool ImportFiles();

  // Properties used by the root.
  std::string get_Source();
  void set_Source(const std::string& utf8);
  std::string get_DefaultSource();
  FB::variant get_Barcodes();
  void set_Barcodes(const FB::VariantMap& map);
  void set_Deliverables(const FB::VariantMap& map);
  void set_OzmtSettings(const std::string& text);
  FB::VariantList EnumerateSources();

  // One image acquired on the calling thread (the browser thread); false when
  // none came or while a request of any scan object runs.
  bool SingleImage();
  // True when no request runs or is queued. A request that has fired its end
  // event only has its clean-up left, which this waits for (briefly): a page
  // may well ask for a single image from that event's handler.
  bool WaitForIdle();

  // Requests.
  bool Enqueue(int op);
  bool EnqueueWithCallback(int op, const FB::JSObjectPtr& callback);
  bool PopRequest(ScanRequest& request);
  bool IsBusy();
  bool QueueEmpty();

  // Page post-processing: true keeps the page (null when it was blank and
  // freed), false refuses it (the caller frees what is left and stops).
  bool PostProcessImage(HDIB& hdib, FB::VariantList& barcodes, char& patchCode);
  // Its two parts: the checks, patch code and engine (or depth), with the
  // same answers; then, for a page kept, barcodes and the pixel type (false
  // refuses the page).
  bool PreparePage(HDIB& hdib, char& patchCode);
  bool CompletePage(HDIB& hdib, FB::VariantList& barcodes);

  // Delivery: the deliverables, then (for scanned pages) the image joins the
  // root's list, then the event.
  void DeliverImageToApp(const std::shared_ptr<ImageAPI>& image, bool joinRootList = false);
  void FireImageAcquired(const std::shared_ptr<ImageAPI>& image);
  bool WaitForImageReceived();
  void ImageReceived(const std::shared_ptr<ImageAPI>& image);
  long PendingAcquiredEvents() const { return m_lPendingAcquiredEvents.load(); }

  // Test seams: the hand-shake's limit, and the thread starter (null restores
  // CreateThread).
  static void SetImageReceivedTimeout(int milliseconds);
  using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE start, void* arg, DWORD* id);
  static void SetThreadStarter(ThreadStarter starter);

  // A copy of the stored properties.
  ScanSettings Settings() const;
  // A scan or import starts: the run takes its copy of the properties, the
  // sheet tracking and the pending images start afresh.
  void BeginRun();

 private:
  template <class T>
  void RegisterSetting(const char* name, T ScanSettings::*field, const char* logFormat);
  void RegisterMembers();
  void SetChecked(int ScanSettings::*field, int value, int low, int high, const char* name,
                  const char* logFormat);

  static DWORD ScanThreadProc(void* self);
  void BackgroundThread();
  static void PumpMessages(HWND window);
  void RunRequest(const ScanRequest& request, HWND& owner, HWND& browser);
  // Unloads the source manager when the session is still at or above the
  // state after a request's steps back.
  void LetGoOfStuckSource(int stuckState);
  void BackgroundScan(const ScanRequest& request, HWND owner);
  bool AcquirePages(HWND owner);
  bool ApplySettings();
  void SetupPixelType();
  void FinishScan(bool success);
  void ReportLibraryError();
  bool NormalizePixelType(HDIB& hdib);
  void FireOnImageAcquired(const std::shared_ptr<ImageAPI>& image);
  bool OnBackgroundThread() const;

  static int BeforeFirstPageCallback(void* root);
  // Takes a page on the scan thread and hands it to the page worker (what
  // the scan knows of it taken along); 1 when the page before failed.
  static int PageCallback(HDIB hdib, void* root);
  // Waits for the page worker's last page (ScanPageWorker::Finish).
  static int AfterLastPageCallback(void* root);
  // The rest of a page on the page worker: the straightening and crop the
  // library left to it and PreparePage, then DeliverPage handed on to the
  // worker's second stage; 0 when handed on or discarded as blank. Owns
  // hdib and gray (its gray copy, may be null).
  int FinishPage(TessivaneAPI* root, HDIB hdib, HDIB gray, PageGeometry geometry, int side, int sheet,
                 bool newSheet, const std::string& imprinted);
  // The second stage: CompletePage, the image object with what the scan
  // knew of the page, delivery; 0 when delivered. Owns hdib and gray.
  int DeliverPage(TessivaneAPI* root, HDIB hdib, HDIB gray, char patchCode, int side, int sheet, bool newSheet,
                  const std::string& imprinted);

  // Other requests.
  void BackgroundImportFiles(HWND owner);
  bool ImportFile(const std::wstring& path);
  bool ImportPDF(const std::wstring& path);
  // Takes the page (may be null) and frees it unless delivered.
  bool ImportPage(HDIB hdib);
  void BackgroundSettingsDialog(HWND owner, const ScanRequest& request);
  void BackgroundGetSupportedValues(const ScanRequest& request);

  TessivaneAPI* m_pRoot;
  int m_nLastSheetNo = -1;
  // Whether the running scan or import has fired its end event.
  std::atomic<bool> m_runFinished{true};
  // Whether the running request was aborted when it fired its end event: the
  // page's handler may clear m_bAbort (by starting again) before the clean-up
  // closes the source.
  std::atomic<bool> m_abortedRun{false};
  HANDLE m_hThread = nullptr;
  DWORD m_threadId = 0;
  // The page worker of the background thread's scans, made at the first
  // page and stopped when the background thread ends; its threads (both
  // stages) count as the background thread.
  std::unique_ptr<ScanPageWorker> m_pageWorker;
  std::atomic<DWORD> m_workerThreadId{0};
  std::atomic<DWORD> m_deliveryThreadId{0};  // the worker's second stage
  std::atomic<bool> m_bBusy{false};
  std::atomic<bool> m_bAbort{false};
  std::atomic<bool> m_bStop{false};
  // Whether this object's running request holds the scanner lock.
  std::atomic<bool> m_ownsScanner{false};
  std::mutex m_queueMutex;
  std::deque<ScanRequest> m_queue;
  // Set when a request is queued, so the idle thread takes it at once.
  HANDLE m_hQueueEvent = nullptr;

  // The hand-shake: the count of fired images not yet taken, the images of
  // the current run that are pending, and the event their receipt sets.
  std::atomic<long> m_lPendingAcquiredEvents{0};
  std::mutex m_pendingMutex;
  std::vector<const ImageAPI*> m_pendingImages;
  HANDLE m_hReceivedEvent = nullptr;

  mutable std::mutex m_settingsMutex;
  ScanSettings m_settings;
  std::string m_defaultSource;  // code page 1252, browser thread only
  FB::VariantList m_lastSources;  // the last listing, browser thread only
  bool m_listed = false;          // whether a listing was made, browser thread only
  // The settings of the running request, touched by the running thread only.
  ScanSettings m_run;
};
