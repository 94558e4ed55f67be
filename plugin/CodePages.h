// Text conversions between the page's UTF-8, wide strings and the code pages
// of the scanning library (1252 for its messages and source names, 0 for the
// ANSI code page of error details and prompts).
//
//   CodePageToWide, CodePageToUtf8, WideToMultiByte, Utf8ToCodePage
//
// Each converts the whole string; a byte that has no character in the code
// page becomes "?". Wide strings hold one character per element (UTF-32 on
// this platform).
#pragma once

#include <string>

constexpr unsigned kLibraryCodePage = 1252;
constexpr unsigned kAnsiCodePage = 0;

std::wstring CodePageToWide(const std::string& bytes, unsigned codePage);
std::string CodePageToUtf8(const std::string& bytes, unsigned codePage);
std::string WideToMultiByte(const std::wstring& text, unsigned codePage);
std::string Utf8ToCodePage(const std::string& text, unsigned codePage);
// UTF-8 to and from wide text; invalid UTF-8 sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
