// The INI file beside the module: one setting per line, a keyword, "=" or "(",
// and an integer. Keywords may carry the prefixes "TWAIN_" and "Set".
#pragma once

#include <cstddef>

typedef void (*IniSetter)(int value);

struct IniKeyword {
  const char* keyword;
  IniSetter setter;  // null: the part that owns the setting is not linked in
};

// The library's keywords.
const IniKeyword* LibraryIniKeywords(size_t* count);

// Applies every line of a terminated text through a keyword table.
void ParseIniText(const char* text, const IniKeyword* table, size_t count);
// Reads and applies an INI file; a missing file is silently skipped.
void ReadIniFile(const char* path);
// The INI path of a module: its folder, its file name with the extension
// replaced by ".ini".
void IniPathForModule(const char* folder, const char* moduleFileName, char* path, size_t size);
