// The root's events, error operations and localisation map.
#include <vector>

#include "plugin/CodePages.h"
#include "plugin/ErrorNames.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "scanlib/twain/acquire_multipage.h"

// Turns errors and scan outcomes into page events and keeps the translations that word them. A
// coded error is mapped to a name and looked up by LocalizeError, while a named one goes through
// Localize; both forms of ScanError end in FireScanError, which sends a message and a detail text.
// The translation map is shared between threads, so this code touches it under m_localizationMutex
// and releases that lock before it fires an event or calls the library.
void TessivaneAPI::FireScanError(const std::string& message, const std::string& detail) {
  FireEvent("onscanerror", FB::VariantList{message, detail});
}

void TessivaneAPI::ScanError(int code, const std::string& text) {
  LogPrintf("!Event: ScanError(%d, '%s')\n", code, text.c_str());
  std::string detail = CodePageToUtf8(text, kAnsiCodePage);
  std::string message = LocalizeError(code, text);
  FireScanError(message, detail);
}

void TessivaneAPI::ScanError(const std::string& name, const std::string& text) {
  LogPrintf("!Event: ScanError('%s', '%s')\n", name.c_str(), text.c_str());
  FireScanError(Localize(name), text);
}

// The thread's error is cleared once reported, so a later failure is
// reported with its own error rather than this one, which would otherwise
// stay as the thread's first error.
void TessivaneAPI::ScanErrorFromLibrary() {
  int code = TWAIN_LastErrorCode();
  std::string text = TWAIN_LastErrorText();
  TWAIN_ClearError();
  ScanError(code, text);
}

void TessivaneAPI::AcquireFailed() {
  // Code and text are copied out before TWAIN_ClearError, so the message can still be built once
  // the thread's error is gone.
  int code = TWAIN_LastErrorCode();
  std::string text = TWAIN_LastErrorText();
  TWAIN_ClearError();
  std::string message = LocalizeError(code, text);
  LogPrintf("!Event: AcquireFailed('%s')\n", message.c_str());
  FireEvent("onacquirefailed", FB::VariantList{message});
}

void TessivaneAPI::AcquireDone() {
  LogPrintf("!Event: AcquireDone\n");
  FireEvent("onacquiredone", FB::VariantList{});
}

bool TessivaneAPI::Lookup(const std::string& key, std::string& translation) {
  std::lock_guard<std::mutex> hold(m_localizationMutex);
  auto it = m_localization.find(key);
  if (it == m_localization.end()) return false;
  // Copied while the lock is held, so no caller keeps a reference into a map that another thread
  // may change. On a miss, translation stays as the caller passed it.
  translation = it->second;
  return true;
}

std::string TessivaneAPI::LocalizeError(int code, const std::string& libraryText) {
  bool empty;
  {
    // The lock covers this test alone: the mutex is not recursive and Lookup takes it again below.
    std::lock_guard<std::mutex> hold(m_localizationMutex);
    empty = m_localization.empty();
  }
  if (!empty) {
    const char* name = ErrorNameOf(code);
    LogPrintf("WYXTEC(%d) => '%s'... ", code, name);
    std::string translation;
    if (Lookup(name, translation)) {
      LogPrintf(" translation:'%s'\n", translation.c_str());
      return translation;
    }
    LogPrintf("no translation\n");
  }
  // Reached when the map is empty or has no entry for the error's name; the library's own text
  // then serves as the message.
  return CodePageToUtf8(libraryText, kLibraryCodePage);
}

std::string TessivaneAPI::Localize(const std::string& key) {
  std::string translation;
  if (Lookup(key, translation)) {
    LogPrintf(" localizing '%s' => '%s'\n", key.c_str(), translation.c_str());
    return translation;
  }
  LogPrintf("no translation\n");
  // An untranslated key stands for itself, so a named ScanError without a translation shows the
  // page the bare name.
  return key;
}

FB::VariantMap TessivaneAPI::get_Localization() {
  std::lock_guard<std::mutex> hold(m_localizationMutex);
  FB::VariantMap copy;
  for (const auto& [key, text] : m_localization) copy.emplace(key, text);
  return copy;
}

void TessivaneAPI::set_Localization(const FB::VariantMap& map) {
  LogPrintf("Localization map set, %d entries\n", static_cast<int>(map.size()));
  LogScope logScope;
  // Values are taken as their text now, on the browser thread; a value
  // without a text form is left out.
  std::vector<std::pair<std::string, std::string>> given;
  for (const auto& [key, value] : map) {
    try {
      given.emplace_back(key, value.convert_cast<std::string>());
    } catch (const FB::bad_variant_cast&) {
      LogPrintf("**Localization['%s'] is a %s, not a text: left out\n", key.c_str(), value.kind_name());
    }
  }
  bool hasScanMore = false;
  {
    std::lock_guard<std::mutex> hold(m_localizationMutex);
    // Entries are merged, not swapped in: setting only "scanMore" leaves "importFilesPrompt" from
    // the constructor in place, and a key given again takes the new text.
    for (auto& [key, text] : given) m_localization[key] = text;
    hasScanMore = m_localization.count("scanMore") != 0;
  }
  // Done after the block above has released the mutex, because Localize locks it again. The flag
  // comes from the merged map, so a "scanMore" text set earlier is handed to the library again on
  // each later call.
  if (hasScanMore) {
    std::string prompt = Utf8ToCodePage(Localize("scanMore"), kAnsiCodePage);
    TWAIN_SetScanAnotherPagePrompt(prompt.c_str());
  }
}
