// Text conversions shared by the sources of this layer.
#pragma once

#include <string>

#include "win32_types.h"

namespace win32 {

// Code points of a text in a code page (CP_ACP and 1252 are the same here;
// CP_UTF8 decodes UTF-8, invalid sequences becoming U+FFFD, or failing when
// `strict`). Returns false only for a strict decode that met an invalid byte.
bool DecodeMultiByte(UINT codePage, const char* text, size_t length, bool strict, std::u32string& out);
// Bytes of code points in a code page; an unmappable point becomes
// `defaultChar` and sets `usedDefault`.
std::string EncodeMultiByte(UINT codePage, const char32_t* text, size_t length, char defaultChar,
                            bool* usedDefault);

std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const std::string& text);

}  // namespace win32
