// The INI file beside the module.
//
// One setting per line: optional blanks, an optional "TWAIN_" and "Set"
// prefix, a keyword of letters and digits (63 kept), then "=" or "(" and an
// integer. Anything else on a line is passed over; a line that cannot be used
// is only logged.
#include "scanlib/ini.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"

namespace {

constexpr size_t kKeywordMax = 63;
// Larger files are refused as if memory had run out: no settings file is that big.
constexpr size_t kIniFileMax = 16u << 20;

const IniKeyword IniKeywordTable[] = {
    {"LogFile", [](int v) { LogFileLevel(v); }},
    {"AutoNegate", [](int v) { SetAutoNegateOption(v); }},
    {"AutoDeskew", [](int v) { SetAutoDeskewOption(v); }},
    {"AutoCrop", [](int v) { SetAutoCropOption(v); }},
    {"DisableParent", [](int v) { SetDisableParentOption(v); }},
    {"DefaultScanAnotherPagePrompt", [](int v) { SetScanAnotherPageDefaultOption(v); }},
    {"EnableDuplex", [](int v) { TWAIN_EnableDuplex(v); }},
    {"XferMech", [](int v) { TWAIN_SetXferMech(v); }},
    {"LazyWriting", [](int v) { TWAIN_SetLazyWriting(v); }},
    {"BlankPageMode", [](int v) { SetBlankPageModeOption(v); }},
    {"JpegQuality", [](int v) { TWAIN_SetJpegQuality(v); }},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads an integer with optional blanks and sign; saturates instead of
// overflowing. Advances p past the digits.
int ReadInteger(const char*& p) {
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long long value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

const IniKeyword* LibraryIniKeywords(size_t* count) {
  if (count) *count = sizeof IniKeywordTable / sizeof IniKeywordTable[0];
  return IniKeywordTable;
}

void ParseIniText(const char* text, const IniKeyword* table, size_t count) {
  if (!text) return;
  // A line without "=" or "(" passes on the value of the last line with one.
  int value = 0;
  const char* p = text;
  while (*p) {
    while (IsBlank(*p)) ++p;
    if (std::strncmp(p, "TWAIN_", 6) == 0) p += 6;
    if (std::strncmp(p, "Set", 3) == 0 && std::isupper(static_cast<unsigned char>(p[3]))) p += 3;
    char keyword[kKeywordMax + 1];
    size_t length = 0;
    while (std::isalnum(static_cast<unsigned char>(*p))) {
      if (length < kKeywordMax) keyword[length++] = *p;
      ++p;
    }
    keyword[length] = 0;
    while (IsBlank(*p)) ++p;
    if (*p == '(' || *p == '=') {
      ++p;
      value = ReadInteger(p);
      while (IsBlank(*p)) ++p;
      if (*p == ')') ++p;
    }
    LogText(" INI: ");
    const IniKeyword* match = nullptr;
    for (size_t i = 0; i < count && !match; ++i)
      if (strcasecmp(table[i].keyword, keyword) == 0) match = &table[i];
    if (match && match->setter) match->setter(value);
    else LogText("?unknown: %s\n", keyword);
    const char* end = std::strchr(p, '\n');
    if (!end) break;
    p = end + 1;
  }
}

void ReadIniFile(const char* path) {
  if (!path || !*path) return;
  FILE* file = std::fopen(path, "rb");
  if (!file) return;
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);  // a folder or device of that name is no INI file
    return;
  }
  LogText("Processing INI file %s\n", path);
  size_t size = static_cast<size_t>(st.st_size);
  char* buffer = size <= kIniFileMax ? static_cast<char*>(std::malloc(size + 1)) : nullptr;
  if (!buffer) {
    std::fclose(file);
    RecordError(kErrMemory, path);
    return;
  }
  size_t got = std::fread(buffer, 1, size, file);
  std::fclose(file);
  buffer[got] = 0;
  size_t count = 0;
  const IniKeyword* table = LibraryIniKeywords(&count);
  ParseIniText(buffer, table, count);
  std::free(buffer);
}

void IniPathForModule(const char* folder, const char* moduleFileName, char* path, size_t size) {
  if (!path || size == 0) return;
  std::snprintf(path, size, "%s/%s", folder ? folder : "", moduleFileName ? moduleFileName : "");
  // Replace the file name's extension only: a dot in a folder name stays.
  char* name = std::strrchr(path, '/');
  name = name ? name + 1 : path;
  char* dot = std::strrchr(name, '.');
  size_t at = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  std::snprintf(path + at, size - at, "%s", ".ini");
}
