// ScanAPI: the scan object "Scan" of the root. This is its frame: the
// background thread's life (started by the constructor, stopped by
// shutdown), the source name, the source list and the received-image
// hand-shake counter.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "FB/JSAPIAuto.h"

class TessivaneAPI;
class ImageAPI;

class ScanAPI : public FB::JSAPIAuto {
 public:
  explicit ScanAPI(TessivaneAPI* root);
  ~ScanAPI() override;

  // Stops the background thread and waits for it; later calls do nothing.
  void shutdown() override;
  bool HasThread() const { return m_hThread != nullptr; }

  std::string get_Source();
  void set_Source(const std::string& utf8);
  std::string get_DefaultSource();
  FB::VariantList EnumerateSources();
  // One image acquired on the calling thread; false when none came.
  bool SingleImage();
  void ImageReceived(const std::shared_ptr<ImageAPI>& image);
  long PendingAcquiredEvents() const { return m_lPendingAcquiredEvents.load(); }

 private:
  static DWORD ScanThreadProc(void* self);
  void BackgroundThread();

  TessivaneAPI* m_pRoot;
  HANDLE m_hThread = nullptr;
  std::atomic<bool> m_bStop{false};
  std::atomic<long> m_lPendingAcquiredEvents{0};
  HANDLE m_hReceivedEvent = nullptr;
  std::string m_source;         // code page 1252
  std::string m_defaultSource;  // code page 1252
};
