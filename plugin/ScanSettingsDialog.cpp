// The settings-dialog request: the source named in the request shows its own
// settings dialog, and the page's callback learns whether the user accepted
// it: {"complete": true} after OK; {"complete": false} after Cancel, and when
// the source did not open or could not show its dialog (both also a scan
// error).
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/attach.h"
#include "scanlib/log.h"
#include "scanlib/twain/session.h"
#include "scanlib/twain/sources.h"

void ScanAPI::BackgroundSettingsDialog(HWND owner, const ScanRequest& request) {
  LogPrintf("BackgroundSettingsDialog starting\n");
  LogScope scope;
  TWAIN_DisableParent(0);
  TWAIN_AsynchronousCancel(0);
  // 1 accepted, 0 closed otherwise, -1 not shown.
  int result = -1;
  bool opened = TWAIN_OpenSource(request.source.c_str()) == 1;
  bool shown = opened && !m_bAbort;
  if (shown) result = TWAIN_DoSettingsDialog(owner);
  if (!opened || (shown && result < 0)) m_pRoot->ScanErrorFromLibrary();
  if (!m_bStop && request.callback) {
    LogPrintf("calling back [\n");
    DWORD start = GetTickCount();
    request.callback->InvokeAsync("", FB::VariantList{FB::VariantMap{{"complete", result > 0}}});
    LogPrintf("] done in [%dms]\n", static_cast<int>(GetTickCount() - start));
  }
  scope.Leave();
  LogPrintf("BackgroundSettingsDialog done\n");
}
