// Code-page conversions through the Windows layer's converters, UTF-8 through
// utfcpp.
#include "plugin/CodePages.h"

#include <utf8.h>

#include <windows.h>

#include <iterator>

// Converts text between code pages, wide strings and UTF-8, with wide strings as the middle form:
// CodePageToUtf8 and Utf8ToCodePage each chain two of the other conversions. The functions are
// stateless, and empty input or a failed code-page conversion gives an empty string.
std::wstring CodePageToWide(const std::string& bytes, unsigned codePage) {
  if (bytes.empty()) return {};
  // The first call, without a buffer, only measures; the second fills exactly n characters. The
  // explicit length means no terminator is counted.
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string WideToMultiByte(const std::wstring& text, unsigned codePage) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::string valid;
  // Repair comes first because utf8to32 throws on invalid sequences.
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
  std::wstring out;
  utf8::utf8to32(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    uint32_t cp = static_cast<uint32_t>(c);
    // Surrogates and values above 0x10FFFF are not valid code points, and utf8::append would throw
    // on them.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    utf8::append(static_cast<char32_t>(cp), std::back_inserter(out));
  }
  return out;
}

std::string CodePageToUtf8(const std::string& bytes, unsigned codePage) {
  return WideToUtf8(CodePageToWide(bytes, codePage));
}

std::string Utf8ToCodePage(const std::string& text, unsigned codePage) {
  return WideToMultiByte(Utf8ToWide(text), codePage);
}
