/*
 * Checks system error texts, the choice of a text by locale, the option setters, and the counted
 * attach and detach with the work done by the first and the last one. The attach count, options,
 * links and thread error outlive a single test. Each attach test therefore detaches down to zero
 * first, and two of them mark the log's length to look just at what follows.
 */
#include "scanlib/attach.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "scanlib/errors.h"
#include "scanlib/library_links.h"
#include "scanlib/log.h"
#include "tests/scanlib/log_file_test.h"

namespace {

using Attach = LogFileTest;

TEST(SystemErrorText, TrailingLineEndsAreRemoved) {
  EXPECT_STREQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
  EXPECT_STREQ(GetSystemErrorText(ERROR_MOD_NOT_FOUND), "The specified module could not be found.");
  EXPECT_STREQ(GetSystemErrorText(999999), "");
}

TEST(LocalizedText, ExactLocaleThenLanguageThenFirstRow) {
  const LocalizedText exact[] = {{0x0407, "de"}, {0x0809, "en-GB"}, {0x0409, "en-US"}, {0, nullptr}};
  const LocalizedText language[] = {{0x0407, "de"}, {0x0809, "en-GB"}, {0, nullptr}};
  const LocalizedText none[] = {{0x0407, "de"}, {0x040C, "fr"}, {0, nullptr}};
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_STREQ(PickLocalizedText(exact), "en-US");
  // A Windows language id keeps the language in its low ten bits: 0x0409 & 0x3FF and 0x0809 &
  // 0x3FF are both 0x09, so en_US settles for the en-GB row.
  EXPECT_STREQ(PickLocalizedText(language), "en-GB");
  EXPECT_STREQ(PickLocalizedText(none), "de");
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Would you like to scan more pages?");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The literal is split because c is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "M\xf6" "chten Sie noch Seiten scannen?");
  setenv("LC_ALL", "sv_SE", 1);
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Forts\xe4tta skanna?");
  setenv("LC_ALL", "C", 1);
  EXPECT_STREQ(PickLocalizedText(kScanAnotherPageTexts), "Would you like to scan more pages?");
  unsetenv("LC_ALL");
}

TEST(LibraryOptions, SettersCheckTheirRanges) {
  ResetLibraryOptions();
  EXPECT_EQ(TWAIN_SetAutoNegate(5), 1);
  TWAIN_SetAutoCrop(3);
  TWAIN_SetAutoCrop(-1);  // refused
  TWAIN_SetBlankPageMode(2);  // refused
  TWAIN_SetHideUI(7);
  EXPECT_EQ(TWAIN_SetDefaultScanAnotherPagePrompt(0), 1);
  // The setter returns the answer it replaces, here the 0 just set. It is no refusal: the 2 is
  // found stored below.
  EXPECT_EQ(TWAIN_SetDefaultScanAnotherPagePrompt(2), 0);
  const LibraryOptions& o = GetLibraryOptions();
  EXPECT_EQ(o.autoNegate, 1);
  EXPECT_EQ(o.autoCropMode, 3);
  EXPECT_EQ(o.blankPageMode, 0);
  EXPECT_EQ(o.hideUI, 1);
  ResetLibraryOptions();
  EXPECT_EQ(o.autoCropMode, 0);
  EXPECT_EQ(o.hideUI, 0);
  EXPECT_EQ(o.scanAnotherPageDefault, 2);  // the default answer survives
  EXPECT_EQ(LibraryVersion(), 398);
  EXPECT_EQ(LibraryBuild(), 27);
}

TEST_F(Attach, FirstAttachReadsTheFileBesideTheModule) {
  while (LibraryAttachCount() > 0) NIMBREL_Detach();
  std::string name = "ini-attach-test-" + std::to_string(getpid());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string folder(self, std::strrchr(self, '/'));
  std::string ini = folder + "/" + name + ".ini";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(ini) << "LogFile=1\r\nTWAIN_SetBlankPageMode(1)\r\nAutoDeskew=0";
  ResetLibraryOptions();
  // This call makes the first attach itself, so the one below brings the count to 2. The INI name
  // is the module's with .so replaced.
  SetLibraryIdentity("Tessivane", "1.141.1.0", (name + ".so").c_str());
  unlink(ini.c_str());
  EXPECT_STREQ(LibraryModuleFolder(), folder.c_str());
  EXPECT_EQ(GetLibraryOptions().blankPageMode, 1);
  EXPECT_NE(Logged().find("Processing INI file " + ini + "\n"), std::string::npos);
  NIMBREL_Attach();  // a later attach reads nothing
  EXPECT_EQ(LibraryAttachCount(), 2);
  ResetLibraryOptions();
}

TEST_F(Attach, DetachWithoutAttachChangesNothing) {
  while (LibraryAttachCount() > 0) NIMBREL_Detach();
  // An extra detach still returns 1 but leaves the count at zero, so the next attach is a first
  // one again and starts the log.
  EXPECT_EQ(NIMBREL_Detach(), 1);
  EXPECT_EQ(LibraryAttachCount(), 0);
  size_t mark = Logged().size();
  EXPECT_EQ(NIMBREL_Attach(), 1);
  EXPECT_EQ(LibraryAttachCount(), 1);
  EXPECT_NE(LoggedSince(mark).find("LogInitialize\n"), std::string::npos);
  NIMBREL_Detach();
  EXPECT_EQ(LibraryAttachCount(), 0);
}


int g_cleanups = 0;

TEST_F(Attach, LastDetachCleansUpAndReportsAnOpenSession) {
  LibraryLinks saved = Links();
  Links().twainState = [] { return 4; };
  Links().closeMultipageLock = [] { ++g_cleanups; };
  Links().clearEncryptionKey = [] { ++g_cleanups; };
  Links().removePdfCallbacks = [] { ++g_cleanups; };
  while (LibraryAttachCount() > 0) NIMBREL_Detach();
  NIMBREL_Attach();
  NIMBREL_Attach();
  // The detaches that emptied the count may already have run these lambdas, so the counter and the
  // error are cleared only now.
  g_cleanups = 0;
  ClearThreadError();
  NIMBREL_Detach();  // not the last
  EXPECT_EQ(g_cleanups, 0);
  size_t mark = Logged().size();
  NIMBREL_Detach();
  // The saved links go back before the checks, so later tests do not meet these lambdas.
  Links() = saved;
  EXPECT_EQ(g_cleanups, 3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 62);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Improper shutdown: TWAIN left open. Call TWAIN_Shutdown.");
  std::string log = LoggedSince(mark);
  EXPECT_EQ(log.rfind("NIMBREL_Detach() pre(nAttached==0)\n", 0), 0u) << log;
  EXPECT_NE(log.find(".  **RecordError: Improper shutdown: TWAIN left open. Call TWAIN_Shutdown.\n"),
            std::string::npos);
  EXPECT_NE(log.find("LogShutdown\n"), std::string::npos);
  ClearThreadError();
}

}  // namespace
