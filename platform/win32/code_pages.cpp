// Code page 1252 (the ANSI code page here) and UTF-8 to and from wide text;
// UTF-16 conversions for the callers that hold UTF-16.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "win32_strings.h"

namespace {

// Code points of bytes 0x80 to 0x9F in code page 1252. The five bytes that
// the code page leaves undefined map to the C1 control of the same value, as
// Windows does, so every byte survives a round trip.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsUtf8(UINT codePage) { return codePage == CP_UTF8; }

bool Supported(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == 1252 ||
         codePage == CP_UTF8;
}

// Returns -1 for a byte of code page 1252 that no code point gives.
int Cp1252Byte(char32_t c) {
  // Outside 0x80 to 0x9F the byte equals the code point; the rest needs the table, where U+20AC
  // sits at index 0 and gives 0x80.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return 0x80 + i;
  return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is written in their place
  // as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i; returns U+FFFD and sets
// `bad` for an invalid, overlong, surrogate or truncated sequence.
char32_t NextUtf8(const unsigned char* text, size_t length, size_t& i, bool& bad) {
  // The lead byte is consumed before any check, so a caller's loop moves forward even on invalid
  // input.
  unsigned char b = text[i++];
  if (b < 0x80) return b;
  int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  // Bytes 0x80 to 0xC1 end here: continuation bytes cannot start a sequence, and C0 and C1 could
  // only start overlong ones.
  if (extra < 0) {
    bad = true;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes.
  char32_t c = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it starts the next sequence: C3 41 gives U+FFFD and
    // then "A".
    if (i >= length || (text[i] & 0xC0) != 0x80) {
      bad = true;
      return 0xFFFD;
    }
    c = (c << 6) | (text[i++] & 0x3F);
  }
  // Smallest code point that needs each number of continuation bytes; E0 80 80 decodes to 0, below
  // 0x800, and is rejected as overlong.
  static const char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    bad = true;
    return 0xFFFD;
  }
  return c;
}

// Shared ending of both conversions. A target length of 0 asks for the size needed, so it is
// tested before the null target. No terminator is added: the count includes one only if the text
// already holds it. Text that does not fit is not copied in part.
template <class Char>
int CopyCounted(const std::basic_string<Char>& text, Char* target, int targetLength) {
  if (targetLength == 0) return static_cast<int>(text.size());
  if (!target || targetLength < 0 || text.size() > static_cast<size_t>(targetLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, text.data(), text.size() * sizeof(Char));
  return static_cast<int>(text.size());
}

// The user's language as a Windows language id, from the locale settings
// (LC_ALL, LC_MESSAGES, LANG): "de_DE.UTF-8" gives German (0x0407). Unknown
// languages and the C locale give English (United States).
LANGID UserLanguage() {
  static const struct {
    const char* code;
    WORD primary;
  } kLanguages[] = {{"en", 0x09}, {"da", 0x06}, {"nl", 0x13}, {"fr", 0x0C}, {"de", 0x07}, {"it", 0x10},
                    {"no", 0x14}, {"nb", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"es", 0x0A},
                    {"sv", 0x1D}, {"fi", 0x0B}, {"ja", 0x11}, {"zh", 0x04}, {"ru", 0x19}, {"cs", 0x05}};
  const char* setting = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, and the next one is tried.
    if (value && *value) {
      setting = value;
      break;
    }
  }
  // The length check also makes the read of setting[2] below valid, at worst as the terminator.
  if (!setting || std::strlen(setting) < 2) return 0x0409;
  // The character after the two letters must end the language code, so "fil_PH" is not taken for
  // Finnish.
  for (const auto& language : kLanguages)
    if (strncasecmp(setting, language.code, 2) == 0 && (setting[2] == 0 || setting[2] == '_' || setting[2] == '.'))
      return static_cast<LANGID>(MAKELANGID(language.primary, SUBLANG_DEFAULT));
  return 0x0409;
}

}  // namespace

namespace win32 {

// Appends to out without clearing it. Only strict UTF-8 decoding can fail, and out then keeps the
// characters before the bad sequence; otherwise each bad sequence becomes U+FFFD.
bool DecodeMultiByte(UINT codePage, const char* text, size_t length, bool strict, std::u32string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (!IsUtf8(codePage)) {
    for (size_t i = 0; i < length; ++i)
      out += bytes[i] >= 0x80 && bytes[i] < 0xA0 ? kCp1252High[bytes[i] - 0x80] : char32_t(bytes[i]);
    return true;
  }
  for (size_t i = 0; i < length;) {
    bool bad = false;
    char32_t c = NextUtf8(bytes, length, i, bad);
    if (bad && strict) return false;
    out += c;
  }
  return true;
}

// Any code page other than UTF-8 is written as 1252. usedDefault is only ever set to true, so the
// caller must initialise it; UTF-8 output uses neither it nor defaultChar.
std::string EncodeMultiByte(UINT codePage, const char32_t* text, size_t length, char defaultChar,
                            bool* usedDefault) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (IsUtf8(codePage)) {
      AppendUtf8(out, text[i]);
      continue;
    }
    int b = Cp1252Byte(text[i]);
    if (b < 0) {
      b = static_cast<unsigned char>(defaultChar);
      if (usedDefault) *usedDefault = true;
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) AppendUtf8(out, static_cast<char32_t>(*text));
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::u32string points;
  DecodeMultiByte(CP_UTF8, text.data(), text.size(), false, points);
  // One wchar_t is made per code point, which relies on wchar_t being 32 bits wide.
  return std::wstring(points.begin(), points.end());
}

}  // namespace win32

std::u16string Win32_WideToUtf16(const std::wstring& text) {
  std::u16string out;
  for (wchar_t w : text) {
    char32_t c = static_cast<char32_t>(w);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      // The 20 bits left are split into two halves: U+1F600 becomes 0xF600, then 0x3D and 0x200,
      // giving D83D DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::wstring Win32_Utf16ToWide(const std::u16string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A high half followed by a low half joins into one code point, and ++i consumes the low
      // half. Any other surrogate falls to the next branch and becomes U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

std::u16string Win32_MultiByteToUtf16(UINT codePage, const std::string& text) {
  std::u32string points;
  win32::DecodeMultiByte(codePage, text.data(), text.size(), false, points);
  return Win32_WideToUtf16(std::wstring(points.begin(), points.end()));
}

// Pairs are joined before encoding, so a character outside code page 1252 gives a single '?' even
// when it took two UTF-16 units.
std::string Win32_Utf16ToMultiByte(UINT codePage, const std::u16string& text) {
  std::wstring wide = Win32_Utf16ToWide(text);
  std::u32string points(wide.begin(), wide.end());
  return win32::EncodeMultiByte(codePage, points.data(), points.size(), '?', nullptr);
}

extern "C" {

UINT GetACP(void) { return 1252; }

UINT GetOEMCP(void) { return 1252; }

LCID GetThreadLocale(void) { return UserLanguage(); }

LANGID GetUserDefaultLangID(void) { return UserLanguage(); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                        int targetLength) {
  if (!Supported(codePage) || !source || sourceLength < -1 || sourceLength == 0 || targetLength < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too; with an explicit length the result is
  // terminated only if the source range includes a terminator.
  size_t length = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  std::u32string points;
  if (!win32::DecodeMultiByte(codePage, source, length, (flags & MB_ERR_INVALID_CHARS) != 0, points)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyCounted(std::wstring(points.begin(), points.end()), target, targetLength);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceLength, LPSTR target, int targetLength,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  // UTF-8 can encode every character, so passing a default character or a flag for its use is an
  // invalid parameter there, as on Windows.
  if (!Supported(codePage) || !source || sourceLength < -1 || sourceLength == 0 || targetLength < 0 ||
      (IsUtf8(codePage) && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = sourceLength < 0 ? std::wcslen(source) + 1 : static_cast<size_t>(sourceLength);
  std::u32string points(source, source + length);
  bool used = false;
  std::string bytes =
      win32::EncodeMultiByte(codePage, points.data(), points.size(), defaultChar ? *defaultChar : '?', &used);
  // Set before the copy, so the caller gets it for a size query and for a buffer that is too small
  // as well.
  if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  return CopyCounted(bytes, target, targetLength);
}

}  // extern "C"
