/*
 * Checks the text, environment, temp file, system message and message box calls of the Win32 layer
 * on a POSIX system. Text cases compare results with fixed bytes and code points, and the size
 * rules are checked with buffers that are too short. Where a call reports failure through
 * GetLastError, the code is read right after that call, before another one can change it. Tests
 * that change process state, such as an environment variable or the message box responder, put it
 * back before they end.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct CodePageCase {
  const char* bytes;
  const wchar_t* wide;
};

TEST(CodePages, Cp1252RoundTrips) {
  const CodePageCase cases[] = {
      {"plain", L"plain"},
      {"\x80", L"\u20AC"},
      {"\x9f\xff", L"\u0178\u00FF"},
      {"\x81\x8d", L"\u0081\u008D"},  // undefined bytes keep their value
      {"M\xf6" "chten", L"M\u00F6chten"},
  };
  for (const auto& c : cases) {
    wchar_t wide[32];
    // A length of -1 takes the terminator along, so "plain" gives 6. Each character here is one
    // byte in code page 1252 and one wchar_t, so the way back must return the same n.
    int n = MultiByteToWideChar(CP_ACP, 0, c.bytes, -1, wide, 32);
    ASSERT_GT(n, 0) << c.bytes;
    EXPECT_EQ(std::wstring(wide), c.wide);
    char back[32];
    // Starts as TRUE so that the check below proves the call cleared it.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(1252, 0, wide, -1, back, 32, nullptr, &usedDefault), n);
    EXPECT_FALSE(usedDefault);
    EXPECT_STREQ(back, c.bytes);
  }
}

TEST(CodePages, UnmappableAndInvalidText) {
  char out[8];
  BOOL usedDefault = FALSE;
  // Three bytes: 'a', the '?' that replaces the unmappable character, and the terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a\u4E2D", -1, out, 8, nullptr, &usedDefault), 3);
  EXPECT_STREQ(out, "a?");
  EXPECT_TRUE(usedDefault);
  wchar_t wide[8];
  // 0xC3 opens a two-byte sequence but '(' cannot continue it, so only the 0xC3 becomes U+FFFD and
  // '(' survives: three characters.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3(", 3, wide, 8), 3);
  EXPECT_EQ(wide[1], L'\uFFFD');
  // An overlong form of '/', which is invalid UTF-8; with the strict flag the whole call fails
  // instead of replacing it.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // wchar_t has 32 bits here, so a character beyond U+FFFF takes one element and not a surrogate
  // pair.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 8), 1);
  EXPECT_EQ(static_cast<char32_t>(wide[0]), U'\U0001F600');
}

TEST(CodePages, SizeQueriesAndShortBuffers) {
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "hello", -1, nullptr, 0), 6);
  wchar_t small[3];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "hello", -1, small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // An explicit length of 1 leaves the terminator out, so only the three UTF-8 bytes of the euro
  // sign count.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", 1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(MultiByteToWideChar(77, 0, "x", 1, small, 3), 0);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePages, Utf16Surrogates) {
  std::u16string u16 = Win32_MultiByteToUtf16(CP_UTF8, "\xF0\x9F\x98\x80\xE2\x82\xAC");
  ASSERT_EQ(u16.size(), 3u);
  EXPECT_EQ(u16[0], 0xD83D);
  EXPECT_EQ(u16[1], 0xDE00);
  // The surrogate pair is one character and gives a single '?', not two.
  EXPECT_EQ(Win32_Utf16ToMultiByte(CP_ACP, u16), "?\x80");
  EXPECT_EQ(Win32_Utf16ToWide(u16), std::wstring(L"\U0001F600\u20AC"));
  // A high surrogate without its partner becomes U+FFFD.
  EXPECT_EQ(Win32_Utf16ToWide(std::u16string(1, char16_t(0xD800))), std::wstring(L"\uFFFD"));
}

TEST(Environment, GetSetAndBufferRule) {
  ASSERT_TRUE(SetEnvironmentVariableA("TESSIVANE_TEST_VAR", "value"));
  char buffer[16];
  // On success the length leaves the terminator out (5); a short buffer gets the size to allocate,
  // terminator included (6).
  EXPECT_EQ(GetEnvironmentVariableA("TESSIVANE_TEST_VAR", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "value");
  EXPECT_EQ(GetEnvironmentVariableA("TESSIVANE_TEST_VAR", buffer, 3), 6u);  // size needed
  wchar_t wide[16];
  EXPECT_EQ(GetEnvironmentVariableW(L"TESSIVANE_TEST_VAR", wide, 16), 5u);
  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableA("TESSIVANE_TEST_VAR", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("TESSIVANE_TEST_VAR", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST(TempFiles, PrivateUniqueFilesInTheTempFolder) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/win32-temp-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv("TMPDIR", folder, 1);
  char path[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, path);
  EXPECT_EQ(std::string(path, n), std::string(folder) + "/");
  EXPECT_EQ(GetTempPathA(2, path), n + 1);
  char a[MAX_PATH], b[MAX_PATH];
  // Only the first three characters of the prefix are used, so the name starts with "WYX". The
  // number 0 lets the call pick a unique one and create the file, which is why stat finds it
  // below.
  UINT ua = GetTempFileNameA(path, "WYXTDWB", 0, a);
  UINT ub = GetTempFileNameA(path, "WYXTDWB", 0, b);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(std::string(folder) + "/WYX", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(a, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A number other than 0 is used as given, in hexadecimal: 0x1F makes "abc1F.tmp".
  EXPECT_EQ(GetTempFileNameA(path, "abc", 0x1F, b), 0x1Fu);
  EXPECT_EQ(std::string(b), std::string(folder) + "/abc1F.tmp");
  unlink(a);
  unlink(std::string(b).c_str());
  rmdir(folder);
  unsetenv("TMPDIR");
}

TEST(SystemMessages, KnownAndUnknownCodes) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_FILE_NOT_FOUND, 0, text, sizeof text, nullptr);
  EXPECT_EQ(std::string(text, n), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, text, sizeof text, nullptr), 0u);
  LPSTR allocated = nullptr;
  // With ALLOCATE_BUFFER the text argument is really the address of a pointer, hence the cast; the
  // caller frees the result with LocalFree.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
                           0, reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
            0u);
  EXPECT_STREQ(allocated, "Access is denied.\r\n");
  LocalFree(allocated);
}

TEST(MessageBoxes, ResponderAnswersDefaultButtonOtherwise) {
  MessageBoxRequest seen{};
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    seen = r;
    return IDNO;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "Caf\xe9?", "Title", MB_YESNO | MB_ICONQUESTION), IDNO);
  // The byte 0xE9 of code page 1252 reaches the responder as UTF-8, C3 A9.
  EXPECT_EQ(seen.text, "Caf\xc3\xa9?");
  EXPECT_EQ(seen.caption, "Title");
  EXPECT_EQ(seen.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(seen.threadId, GetCurrentThreadId());
  // The responder holds a reference to the local variable seen, so it must be removed before this
  // test returns. Without one, the default button answers.
  Win32_SetMessageBoxResponder(nullptr);
  // A default button the box does not have falls back to the first: MB_OKCANCEL has two buttons,
  // so MB_DEFBUTTON3 answers IDOK.
  const struct {
    UINT type;
    int answer;
  } defaults[] = {{MB_OK, IDOK},
                  {MB_YESNO | MB_DEFBUTTON2, IDNO},
                  {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                  {MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
                  {MB_RETRYCANCEL, IDRETRY}};
  for (const auto& d : defaults) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", d.type), d.answer) << d.type;
}

}  // namespace
