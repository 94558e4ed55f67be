/*
 * Feeds text to the INI parser and compares the handler calls it makes, in order, with those
 * expected. Most cases use a small table whose handlers append to one global list, which is
 * emptied before each parse. Others read back the log for unknown keywords, or run the library's
 * real table and check the options, the error and the log it leaves. The last test covers how the
 * INI path is built from a module's folder and file name.
 */
#include "scanlib/ini.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "scanlib/attach.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"
#include "tests/scanlib/log_file_test.h"

namespace {

std::vector<std::pair<std::string, int>> g_calls;

// Handlers receive only the value, so the keyword has to be part of the function itself. N indexes
// the names here and must match the entry's place in kTable, or calls are recorded under the wrong
// name.
template <int N>
void Record(int value) {
  static const char* const names[] = {"LogFile", "XferMech", "AutoCrop", "JpegQuality"};
  g_calls.emplace_back(names[N], value);
}

const IniKeyword kTable[] = {
    {"LogFile", Record<0>}, {"XferMech", Record<1>}, {"AutoCrop", Record<2>}, {"JpegQuality", Record<3>}};

using Calls = std::vector<std::pair<std::string, int>>;

// The 4 is the length of kTable and must grow with it, or added entries are never matched.
Calls Parse(const std::string& text) {
  g_calls.clear();
  ParseIniText(text.c_str(), kTable, 4);
  return g_calls;
}

using Ini = LogFileTest;

// A line without a value takes the one from the line before, so AutoCrop after LogFile=3 is called
// with 3. Numbers too large for an int stop at its limits. In the 63-letter case, LogFile and 56
// x's fill the limit; the yyy is dropped and the rest is still not a known keyword.
TEST_F(Ini, LinesAndTheirSettings) {
  const std::string k100(100, 'K');
  const struct {
    const char* name;
    std::string text;
    Calls calls;
  } cases[] = {
      {"equals", "LogFile = 3\n", {{"LogFile", 3}}},
      {"parenthesis", "XferMech(2)\n", {{"XferMech", 2}}},
      {"prefixes", "TWAIN_SetXferMech(2)\nSetAutoCrop=1\nTWAIN_JpegQuality=80\n",
       {{"XferMech", 2}, {"AutoCrop", 1}, {"JpegQuality", 80}}},
      {"any case", "logfile=1\nXFERMECH(0)\n", {{"LogFile", 1}, {"XferMech", 0}}},
      {"blanks", "  \tXferMech ( 2 )  \n", {{"XferMech", 2}}},
      {"CR LF", "LogFile=3\r\nXferMech(2)\r\n", {{"LogFile", 3}, {"XferMech", 2}}},
      {"last line without newline", "LogFile=1\nAutoCrop=2", {{"LogFile", 1}, {"AutoCrop", 2}}},
      {"negative and signed", "AutoCrop = -1\nLogFile=+4\n", {{"AutoCrop", -1}, {"LogFile", 4}}},
      {"unknown and comments", "Foo = 1\n; comment\n?unknown\n\n", {}},
      {"Set before lower case is a keyword", "Settings=4\n", {}},
      {"100-letter keyword", k100 + "=1\n", {}},
      {"63 letters are kept", std::string("LogFile") + std::string(56, 'x') + "yyy=1\n", {}},
      {"no value reuses the last", "LogFile=3\nAutoCrop\n", {{"LogFile", 3}, {"AutoCrop", 3}}},
      {"non-digits read as 0", "LogFile=abc\n", {{"LogFile", 0}}},
      {"overlong digits saturate", "LogFile=99999999999999999999\nAutoCrop=-99999999999\n",
       {{"LogFile", 2147483647}, {"AutoCrop", -2147483647 - 1}}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.calls) << c.name;
}

TEST_F(Ini, UnknownKeywordsAreLogged) {
  size_t mark = Logged().size();
  // An empty line is logged as an unknown keyword with no name, and the 100 letters are cut to 63.
  // The newline at the end starts no fourth line.
  Parse("Foo = 1\n\n" + std::string(100, 'K') + "\n");
  EXPECT_EQ(LoggedSince(mark), " INI: ?unknown: Foo\n INI: ?unknown: \n INI: ?unknown: " + std::string(63, 'K') + "\n");
}

TEST_F(Ini, GarbageIsReadWithoutHarm) {
  std::mt19937 random(7);
  std::string text;
  // Values run from 1 to 255. A zero byte would end the C string early and hide the rest,
  // including the last line that the test looks for.
  for (int i = 0; i < 20000; ++i) text += static_cast<char>(1 + random() % 255);
  // The newline closes whatever line the noise left open, so this setting must come out as the
  // final call.
  text += "\nLogFile=5";
  Calls calls = Parse(text);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), (std::pair<std::string, int>("LogFile", 5)));
  Parse(std::string(5000, '(') + std::string(5000, '='));
  // The overlong line must be passed over as a whole, with none of its tail taken for a new line,
  // and 5,000 nines saturate like any other large number.
  EXPECT_EQ(Parse(std::string(100000, 'x') + "=1\r\nXferMech(" + std::string(5000, '9') + ")"),
            (Calls{{"XferMech", 2147483647}}));
  size_t mark = Logged().size();
  ReadIniFile(folder_.c_str());  // a folder, not a file
  ReadIniFile((folder_ + "/missing.ini").c_str());
  EXPECT_EQ(LoggedSince(mark).find("Processing INI file"), std::string::npos);
}

TEST_F(Ini, LibraryKeywordsSetTheOptions) {
  size_t count = 0;
  const IniKeyword* table = LibraryIniKeywords(&count);
  ASSERT_EQ(count, 11u);
  const char* expected[] = {"LogFile",      "AutoNegate",  "AutoDeskew",  "AutoCrop",
                            "DisableParent", "DefaultScanAnotherPagePrompt", "EnableDuplex",
                            "XferMech",     "LazyWriting", "BlankPageMode", "JpegQuality"};
  // Pins the order of the table as well as its names.
  for (size_t i = 0; i < count; ++i) EXPECT_STREQ(table[i].keyword, expected[i]);
  // Options are reset at both ends of the thread, so the zeros and ones come from this text alone.
  // The refused AutoCrop leaves its option at 0 and sets error 57, yet the lines after it still
  // take effect.
  std::thread([&] {
    ResetLibraryOptions();
    ParseIniText("AutoNegate=0\nAutoCrop = 5\nBlankPageMode(1)\nDisableParent=0\nLogFile=3\n", table, count);
    EXPECT_EQ(GetLibraryOptions().autoNegate, 0);
    EXPECT_EQ(GetLibraryOptions().autoCropMode, 0);  // 5 was refused
    EXPECT_EQ(GetLibraryOptions().blankPageMode, 1);
    EXPECT_EQ(GetLibraryOptions().disableParent, 0);
    EXPECT_EQ(LogGetLevel(), 3);
    EXPECT_EQ(TWAIN_LastErrorCode(), 57);
    EXPECT_STREQ(TWAIN_LastErrorText(), "Invalid Nimbrel parameter value: AutoCrop mode must be 0..3");
    ResetLibraryOptions();
  }).join();
  std::string log = Logged();
  // The call is logged with the 5 it was given, even though that value was refused.
  EXPECT_NE(log.find(" INI: SetAutoNegate(0)\n INI: SetAutoCrop(5)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" INI: LogFile(3)\n"), std::string::npos);
}

// Only the last dot of the file name counts: np.tessivane.so keeps its first dot, those in the
// folder are left alone, and a name without a dot gets .ini added.
TEST(IniPath, ReplacesOnlyTheFileNamesExtension) {
  const struct {
    const char* folder;
    const char* file;
    const char* path;
  } cases[] = {
      {"/opt/tessivane", "nptessivane.so", "/opt/tessivane/nptessivane.ini"},
      {"/home/u/.mozilla/plugins", "nptessivane", "/home/u/.mozilla/plugins/nptessivane.ini"},
      {"/a.b/c.d", "np.tessivane.so", "/a.b/c.d/np.tessivane.ini"},
  };
  for (const auto& c : cases) {
    char path[MAX_PATH];
    IniPathForModule(c.folder, c.file, path, sizeof path);
    EXPECT_STREQ(path, c.path);
  }
}

}  // namespace
