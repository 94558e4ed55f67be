// Fuzz target: the INI settings parser (ParseIniText) over the library's
// keyword names, with setters that only record the value, so that no input
// changes the process's settings. Seeds: settings files of every form a
// line takes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scanlib/ini.h"

namespace {
int g_last = 0;
void Record(int value) { g_last = value; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<IniKeyword> table = [] {
    size_t count = 0;
    const IniKeyword* library = LibraryIniKeywords(&count);
    std::vector<IniKeyword> t;
    for (size_t i = 0; i < count; i++) t.push_back(IniKeyword{library[i].keyword, Record});
    t.push_back(IniKeyword{"Unlinked", nullptr});
    return t;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);  // terminated
  ParseIniText(text.c_str(), table.data(), table.size());
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  return SeedFile(folder, "plain.ini", "LogFile=3\nJpegQuality = 80\nAutoDeskew(1)\n") &&
         SeedFile(folder, "prefixed.ini", "  TWAIN_SetLazyWriting=0\r\nSetXferMech(2)\r\nTWAIN_EnableDuplex = -1\r\n") &&
         SeedFile(folder, "odd.ini", "; comment\n[section]\nUnlinked=4\nNoSuchKeyword=1\nBlankPageMode=\n"
                                     "DefaultScanAnotherPagePrompt=2147483648\nLogFile=0x10 trailing\n");
}

}  // namespace fuzz
