// The scan object's frame: background thread, source name and list.
#include "plugin/ScanAPI.h"

#include <thread>

#include "plugin/CodePages.h"
#include "plugin/ImageAPI.h"
#include "plugin/LibraryCalls.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"

ScanAPI::ScanAPI(TessivaneAPI* root) : m_pRoot(root) {
  LogPrintf("ScanAPI::ScanAPI()\n");
  LogEnter();
  m_hReceivedEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  registerProperty("Source", FB::make_property(this, &ScanAPI::get_Source, &ScanAPI::set_Source));
  registerProperty("DefaultSource", FB::make_property(this, &ScanAPI::get_DefaultSource));
  DWORD id = 0;
  m_hThread = CreateThread(nullptr, 0, &ScanAPI::ScanThreadProc, this, 0, &id);
  if (m_hThread) {
    SetThreadPriority(m_hThread, THREAD_PRIORITY_BELOW_NORMAL);
  } else {
    LogPrintf("CreateThread GLE(%d)\n", static_cast<int>(GetLastError()));
    if (m_pRoot) m_pRoot->ScanError(58, "CreateThread failed");
  }
  LogLeave();
}

ScanAPI::~ScanAPI() {
  LogPrintf("ScanAPI::~ScanAPI()\n");
  LogEnter();
  shutdown();
  TWAIN_Shutdown();
  if (m_hReceivedEvent) CloseHandle(m_hReceivedEvent);
  LogLeave();
}

DWORD ScanAPI::ScanThreadProc(void* self) {
  static_cast<ScanAPI*>(self)->BackgroundThread();
  return 0;
}

void ScanAPI::BackgroundThread() {
  LogPrintf("Tessivane background thread running.\n");
  while (!m_bStop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LogPrintf("Tessivane background thread done.\n");
}

void ScanAPI::shutdown() {
  if (!m_hThread) return;
  LogPrintf("ScanAPI::shutdown\n");
  LogEnter();
  DWORD start = GetTickCount();
  m_bStop = true;
  LogPrintf("waiting for scan thread to terminate...\n");
  while (WaitForSingleObject(m_hThread, 100) == WAIT_TIMEOUT) {
  }
  CloseHandle(m_hThread);
  m_hThread = nullptr;
  LogPrintf("...done waiting. [%dms]\n", static_cast<int>(GetTickCount() - start));
  LogLeave();
}

std::string ScanAPI::get_Source() { return CodePageToUtf8(m_source, kLibraryCodePage); }

void ScanAPI::set_Source(const std::string& utf8) {
  LogPrintf("Scan.Source='%s'\n", utf8.c_str());
  m_source = Utf8ToCodePage(utf8, kLibraryCodePage);
}

std::string ScanAPI::get_DefaultSource() { return CodePageToUtf8(m_defaultSource, kLibraryCodePage); }

FB::VariantList ScanAPI::EnumerateSources() {
  LogPrintf("ScanAPI::EnumerateSources()\n");
  LogEnter();
  FB::VariantList list;
  if (TWAIN_GetSourceList && TWAIN_GetNextSourceName && TWAIN_GetSourceList()) {
    char name[64];
    while (TWAIN_GetNextSourceName(name, sizeof name)) list.emplace_back(CodePageToUtf8(name, kLibraryCodePage));
  }
  if (TWAIN_DefaultSourceName) {
    const char* d = TWAIN_DefaultSourceName();
    m_defaultSource = d ? d : "";
  }
  TWAIN_UnloadSourceManager();
  LogLeave();
  return list;
}

bool ScanAPI::SingleImage() {
  LogPrintf("Scan.SingleImage()\n");
  return false;
}

void ScanAPI::ImageReceived(const std::shared_ptr<ImageAPI>& image) {
  LogPrintf("ScanAPI::ImageReceived(0x%p)\n", static_cast<void*>(image.get()));
  long n = --m_lPendingAcquiredEvents;
  LogPrintf("m_lPendingAcquiredEvents => %ld\n", n);
  if (m_hReceivedEvent) SetEvent(m_hReceivedEvent);
}
