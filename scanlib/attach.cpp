// Attaching and detaching the library, its identity, the option switches and
// shared helpers (system error text, localised texts).
#include "scanlib/attach.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scanlib/errors.h"
#include "scanlib/ini.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {

// Holds the library's process-wide state, starts and stops the library, and serves the option
// switches and text helpers. SetLibraryIdentity stores the names before it attaches, because the
// first attach builds the INI path from them. Attaches are counted: the first starts the log and
// reads the INI file, and the detach that brings the count back to zero runs the clean-up links
// and shuts the log. The option setters write into the same state, which other code reads through
// GetLibraryOptions.
struct LibraryState {
  char productName[MAX_PATH] = "";
  char versionText[33] = "";
  char moduleFileName[MAX_PATH] = "";
  int attachCount = 0;
  bool everAttached = false;
  HMODULE module = nullptr;
  char moduleFolder[MAX_PATH] = "";
  LibraryOptions options;
};

// A function-local static is built on first use, so the state is ready even when another file's
// static initialiser gets here first.
LibraryState& Library() {
  static LibraryState state;
  return state;
}

// The folder part of a path: everything before its last separator.
void FolderOf(const char* path, char* folder, size_t size) {
  const char* cut = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  // The later of the two separators wins: "C:/app\bin/x.dll" gives "C:/app\bin". A path with no
  // separator gives an empty folder.
  if (back && (!cut || back > cut)) cut = back;
  size_t n = cut ? static_cast<size_t>(cut - path) : 0;
  std::snprintf(folder, size, "%.*s", static_cast<int>(n), path);
}

}  // namespace

// Null arguments are stored as empty strings and long ones are cut to fit, the version text at 32
// characters. Every call counts as an attach; on a library already attached it replaces the
// strings but reads no INI file for the new name.
void SetLibraryIdentity(const char* productName, const char* versionText, const char* moduleFileName) {
  LibraryState& lib = Library();
  std::snprintf(lib.productName, sizeof lib.productName, "%s", productName ? productName : "");
  std::snprintf(lib.versionText, sizeof lib.versionText, "%s", versionText ? versionText : "");
  std::snprintf(lib.moduleFileName, sizeof lib.moduleFileName, "%s", moduleFileName ? moduleFileName : "");
  NIMBREL_Attach();
}

int NIMBREL_Attach() {
  LibraryState& lib = Library();
  // Only the step from 0 to 1 does the work below; later calls just raise the count, and each
  // needs its own detach.
  if (lib.attachCount++ != 0) return 1;
  lib.everAttached = true;
  if (!lib.module) {
    // Finds the module by the address of this function, so it names the DLL that holds the library
    // rather than the host program. The reference count is left alone, so the handle must not be
    // freed.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&NIMBREL_Attach), &lib.module);
  }
  if (!lib.moduleFolder[0]) {
    char path[MAX_PATH] = "";
    if (GetModuleFileNameA(lib.module, path, MAX_PATH)) FolderOf(path, lib.moduleFolder, sizeof lib.moduleFolder);
  }
  LogInitialize();
  SetDibLogCallback(LogPrintf);
  // The multipage writer's lock needs no creation here: it exists from the
  // writer's first use.
  if (lib.moduleFileName[0]) {
    // Comes after LogInitialize because the setters that INI keywords call write to the log. With
    // no module file name there is no INI file to look for, and the options keep their values.
    char ini[MAX_PATH + 8];
    IniPathForModule(lib.moduleFolder, lib.moduleFileName, ini, sizeof ini);
    ReadIniFile(ini);
  }
  return 1;
}

int NIMBREL_Detach() {
  LibraryState& lib = Library();
  // A detach without an attach changes nothing: the next attach must still
  // start the library.
  if (lib.attachCount <= 0) return 1;
  // After two attaches the first detach takes the count from 2 to 1 and returns here; the second
  // reaches 0 and shuts down.
  if (--lib.attachCount != 0) return 1;
  LogEndLine();
  LogText("NIMBREL_Detach() pre(nAttached==%d)\n", lib.attachCount);
  LogScope scope;
  const LibraryLinks& links = Links();
  if (links.closeMultipageLock) links.closeMultipageLock();
  if (links.clearEncryptionKey) links.clearEncryptionKey();
  // An open TWAIN session is recorded as an error but does not stop the shutdown, which still
  // returns 1.
  if (links.twainState && links.twainState() > 1) RecordError(kErrImproperShutdown, "TWAIN left open. Call TWAIN_Shutdown.");
  if (links.removePdfCallbacks) links.removePdfCallbacks();
  // Left by hand so that the scope ends while the log is still running; its destructor comes only
  // after LogShutdown.
  scope.Leave();
  SetDibLogCallback(nullptr);
  LogShutdown();
  return 1;
}

const char* LibraryProductName() { return Library().productName; }
const char* LibraryVersionText() { return Library().versionText; }
const char* LibraryModuleFileName() { return Library().moduleFileName; }
HMODULE LibraryModule() {
  LibraryState& lib = Library();
  // Looks the handle up itself, so it can be asked for before the first attach.
  if (!lib.module) {
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&NIMBREL_Attach), &lib.module);
  }
  return lib.module;
}
const char* LibraryModuleFolder() { return Library().moduleFolder; }
int LibraryAttachCount() { return Library().attachCount; }
bool LibraryEverAttached() { return Library().everAttached; }
int LibraryVersion() { return 398; }
int LibraryBuild() { return 27; }

const LibraryOptions& GetLibraryOptions() { return Library().options; }

void ResetLibraryOptions() {
  LibraryOptions& o = Library().options;
  // Carried across the assignment below, which would otherwise put the answer back to its default
  // of 1.
  int answer = o.scanAnotherPageDefault;
  o = LibraryOptions{};
  o.scanAnotherPageDefault = answer;
}

// Any nonzero value means on. The result is the new setting as 0 or 1, not the previous one as in
// SetScanAnotherPageDefaultOption.
int SetAutoNegateOption(int n) {
  LogText("SetAutoNegate(%d)\n", n);
  Library().options.autoNegate = n != 0;
  return n != 0;
}

void SetAutoDeskewOption(int n) {
  LogText("SetAutoDeskew(%d)\n", n);
  // The unsigned cast checks both bounds at once: -1 turns into a huge value and is refused just
  // like 2. A refused value leaves the option unchanged.
  if (static_cast<unsigned>(n) > 1) {
    ReportUrgentError(kErrParameter, "TWAIN_SetAutoDeskew");
    return;
  }
  Library().options.autoDeskew = n;
}

void SetAutoCropOption(int n) {
  LogText("SetAutoCrop(%d)\n", n);
  if (static_cast<unsigned>(n) > 3) {
    RecordError(kErrParameter, "AutoCrop mode must be 0..3");
    return;
  }
  Library().options.autoCropMode = n;
}

void SetBlankPageModeOption(int n) {
  LogText("SetBlankPageMode(%d)\n", n);
  if (static_cast<unsigned>(n) > 1) {
    RecordError(kErrParameter, "BlankPageMode (must be 0 or 1)");
    return;
  }
  Library().options.blankPageMode = n;
}

int SetDisableParentOption(int n) {
  LogText("DisableParent(%d)\n", n);
  Library().options.disableParent = n != 0;
  return n != 0;
}

int SetScanAnotherPageDefaultOption(int n) {
  LogText("SetDefaultScanAotherPagePrompt(%d)\n", n);
  int previous = Library().options.scanAnotherPageDefault;
  Library().options.scanAnotherPageDefault = n;
  return previous;
}

int TWAIN_SetAutoNegate(int n) {
  // The entry carries no text of its own because the shared setter logs the name and value.
  // TWAIN_SetHideUI and TWAIN_SetMultiTransfer have no such setter and log theirs directly.
  LogTwainEntry("%s", "");
  return SetAutoNegateOption(n);
}

void TWAIN_SetAutoDeskew(int n) {
  LogTwainEntry("%s", "");
  SetAutoDeskewOption(n);
}

void TWAIN_SetAutoCrop(int n) {
  LogTwainEntry("%s", "");
  SetAutoCropOption(n);
}

void TWAIN_SetBlankPageMode(int n) {
  LogTwainEntry("%s", "");
  SetBlankPageModeOption(n);
}

int TWAIN_DisableParent(int n) {
  LogTwainEntry("%s", "");
  return SetDisableParentOption(n);
}

void TWAIN_SetHideUI(int n) {
  LogTwainEntry("SetHideUI(%d)\n", n);
  Library().options.hideUI = n != 0;
}

void TWAIN_SetMultiTransfer(int n) {
  LogTwainEntry("SetMultiTransfer(%d)\n", n);
  Library().options.multiTransfer = n != 0;
}

int TWAIN_SetDefaultScanAnotherPagePrompt(int n) {
  LogTwainEntry("%s", "");
  return SetScanAnotherPageDefaultOption(n);
}

const char* GetSystemErrorText(DWORD code) {
  // One buffer per thread: the next call on the same thread overwrites it, so a caller that needs
  // two messages must copy the first.
  thread_local char text[512];
  text[0] = 0;
  // Inserts are ignored because system messages may hold placeholders such as %1 and no arguments
  // are passed. A code without a message gives an empty string.
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr))
    text[0] = 0;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = 0;
  return text;
}

const char* PickLocalizedText(const LocalizedText* table) {
  if (!table || !table[0].text) return "";
  LCID locale = GetThreadLocale();
  for (const LocalizedText* row = table; row->text; ++row)
    if (row->locale == locale) return row->text;
  // Second pass by primary language: locale 0x0C0C matches no row of kScanAnotherPageTexts
  // exactly, but its low 10 bits are 0x0C and pick the French row. Locale 0x0411 leaves 0x11,
  // which has no row, so the first row, English, is returned.
  for (const LocalizedText* row = table; row->text; ++row)
    if ((row->locale & 0x3FF) == (locale & 0x3FF)) return row->text;
  return table[0].text;
}

// Code page 1252 bytes.
const LocalizedText kScanAnotherPageTexts[] = {
    {0x09, "Would you like to scan more pages?"},
    {0x06, "Kunne du t\xe6nke dig at scanne mere sider?"},
    {0x13, "Wil u nog bijkomende pagina's scannen?"},
    {0x0C, "Souhaitez-vous num\xe9riser d'autres pages?"},
    {0x07, "M\xf6" "chten Sie noch Seiten scannen?"},
    {0x10, "Continuare la scansione?"},
    {0x14, "Fortsette skanningen?"},
    {0x15, "Kontynuowac skanowanie?"},
    {0x16, "Quer fazer scan de mais p\xe1ginas?"},
    {0x0A, "\xbfQuer\xe9is escanear m\xe1s p\xe1ginas?"},
    {0x1D, "Forts\xe4tta skanna?"},
    {0, nullptr},
};
