// Image delivery and the event hand-shake: the deliverables made before the
// event, "onimageacquired", and the wait that keeps at most one image event
// outstanding until the page has touched the image or the time limit passed.
//
// The pending count belongs to the run that fired the images: each run starts
// with an empty set of pending images, and a receipt counts only for an image
// of that set, once. A late touch of an image of an earlier run, or a second
// touch, releases nothing.
#include <algorithm>

#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/log.h"

int ImageReceivedTimeoutMs();

void ScanAPI::DeliverImageToApp(const ImageAPIPtr& image, bool joinRootList) {
  DWORD start = GetTickCount();
  LogPrintf("DeliverImageToApp...\n");
  LogScope scope;
  const ScanSettings& s = m_run;
  if (!s.localFileFormat.empty()) image->SaveEncryptedLocalFile(s.localFileFormat, s.localFileOptions);
  if (s.thumbWidth > 0 && s.thumbHeight > 0) image->precomputeThumbnail(s.thumbWidth, s.thumbHeight);
  // Only now, fully set up, may the page reach it through the root's list.
  if (joinRootList) m_pRoot->internalAppendImage(image);
  FireImageAcquired(image);
  scope.Leave();
  LogPrintf("DeliverImageToApp => [%dms]\n", static_cast<int>(GetTickCount() - start));
}

void ScanAPI::FireImageAcquired(const ImageAPIPtr& image) {
  LogPrintf("ScanAPI::FireImageAcquired(%d,0x%p)\n", -1, static_cast<void*>(image.get()));
  LogScope logScope;
  PumpMessages(nullptr);
  WaitForImageReceived();
  if (!m_bAbort) {
    long n;
    {
      std::lock_guard<std::mutex> hold(m_pendingMutex);
      m_pendingImages.push_back(image.get());
      n = ++m_lPendingAcquiredEvents;
    }
    LogPrintf("m_lPendingAcquiredEvents => %ld\n", n);
    image->SetPending(GetTickCount());
    FireOnImageAcquired(image);
    PumpMessages(nullptr);
  }
}

void ScanAPI::FireOnImageAcquired(const ImageAPIPtr& image) {
  m_pRoot->FireEvent("onimageacquired", FB::VariantList{-1, FB::variant(FB::JSAPIPtr(image))});
}

bool ScanAPI::WaitForImageReceived() {
  if (m_lPendingAcquiredEvents <= 0) return true;
  // Only the page's handlers, which run on the browser thread, can end the
  // wait: the browser thread itself never waits for them.
  if (!OnBackgroundThread()) return m_lPendingAcquiredEvents <= 0;
  LogPrintf("waiting for m_lPendingAcquiredEvents...\n");
  DWORD t0 = GetTickCount();
  int limit = ImageReceivedTimeoutMs();
  while (m_lPendingAcquiredEvents > 0 && !m_bAbort) {
    PumpMessages(nullptr);
    DWORD r = MsgWaitForMultipleObjects(1, &m_hReceivedEvent, FALSE, 100, QS_ALLINPUT);
    if (r != WAIT_OBJECT_0 && static_cast<int>(GetTickCount() - t0) > limit) {
      LogPrintf("** Timeout waiting for onImageAcquired handler!\n");
      break;
    }
  }
  long n = m_lPendingAcquiredEvents;
  LogPrintf("done waiting [%dms] m_lPendingAcquiredEvents=%ld\n", static_cast<int>(GetTickCount() - t0), n);
  return n == 0;
}

void ScanAPI::ImageReceived(const ImageAPIPtr& image) {
  LogPrintf("ScanAPI::ImageReceived(0x%p)\n", static_cast<void*>(image.get()));
  long n;
  {
    std::lock_guard<std::mutex> hold(m_pendingMutex);
    auto it = std::find(m_pendingImages.begin(), m_pendingImages.end(), image.get());
    if (it == m_pendingImages.end()) {
      LogPrintf("not an image of this run's events\n");
      return;
    }
    m_pendingImages.erase(it);
    n = --m_lPendingAcquiredEvents;
  }
  LogPrintf("m_lPendingAcquiredEvents => %ld\n", n);
  if (m_hReceivedEvent) SetEvent(m_hReceivedEvent);
}
