// The requests other than a scan: file import, the source's settings dialog
// and the supported values. This is their frame: each request runs and ends
// as the page expects (an end event, or its callback answered), without the
// file dialog, the source's dialog or the capability queries yet.
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"

void ScanAPI::BackgroundImportFiles(HWND) {
  LogPrintf("BackgroundImportFiles starting\n");
  LogEnter();
  BeginRun();
  TWAIN_ClearError();
  TWAIN_RecordError(19, "");
  FinishScan(false);
  LogLeave();
  LogPrintf("BackgroundImportFiles done\n");
}

void ScanAPI::BackgroundSettingsDialog(HWND, const ScanRequest& request) {
  LogPrintf("BackgroundSettingsDialog starting\n");
  LogEnter();
  if (!m_bStop && request.callback)
    request.callback->InvokeAsync("", FB::VariantList{FB::VariantMap{{"complete", false}}});
  LogLeave();
  LogPrintf("BackgroundSettingsDialog done\n");
}

void ScanAPI::BackgroundGetSupportedValues(const ScanRequest& request) {
  LogPrintf("BackgroundGetSupportedValues starting\n");
  LogEnter();
  if (!m_bStop && request.callback) request.callback->InvokeAsync("", FB::VariantList{FB::VariantMap{}});
  LogLeave();
  LogPrintf("GetSupportedValues done\n");
}
