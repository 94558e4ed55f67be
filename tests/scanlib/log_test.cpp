/*
 * Checks the text that the log functions write to a real file, including line joining, thread
 * markers, indentation, buffering, the start and end of a log, and where the file may be created.
 * Most tests start with the library attached and the log open at level 1, take the log's length as
 * a mark, write, and compare what follows the mark. Reading normally flushes the buffer first, so
 * the buffering tests read without a flush to see what has really gone out. The last test runs
 * without the fixture, because it needs a library that has never been attached.
 */
#include "scanlib/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>

#include "scanlib/attach.h"
#include "tests/scanlib/log_file_test.h"

namespace {

using Log = LogFileTest;

// The empty entry writes just the TWAIN_ prefix, which the next text completes. An entry that
// arrives while a line is open ends that line first, as DIB_Copy does after "open". The second
// LogEndLine adds nothing, since the line has already ended.
TEST_F(Log, EntryLineAndWorkerTextMakeOneLine) {
  size_t mark = Logged().size();
  TWAIN_SetHideUI(1);
  LogTwainEntry("%s", "");
  LogText("SetXferMech(%d)\n", 2);
  LogText("open");
  LogDibEntry("Copy\n");
  LogText("done");
  LogEndLine();
  LogEndLine();
  EXPECT_EQ(LoggedSince(mark), "TWAIN_SetHideUI(1)\nTWAIN_SetXferMech(2)\nopen\nDIB_Copy\ndone\n");
}

TEST_F(Log, ThreadMarkerBeforeEachChangeOfWriter) {
  // Makes this thread the last writer before the mark, so the first marker expected is the one for
  // the other thread.
  LogText("first\n");
  size_t mark = Logged().size();
  DWORD other = 0;
  // Joining at once fixes the order of the lines and makes `other` readable here.
  std::thread([&] {
    other = GetCurrentThreadId();
    LogText("b\n");
  }).join();
  LogText("c1\n");
  LogText("c2\n");
  std::string expected = "[THREAD " + std::to_string(other) + "]\nb\n[THREAD " +
                         std::to_string(GetCurrentThreadId()) + "]\nc1\nc2\n";
  EXPECT_EQ(LoggedSince(mark), expected);
}

// Each level adds one ".  " to a line that has text, while the empty line stays bare. The third
// LogLeave has no matching LogEnter, so the repair notice appears once, before the next text, and
// output goes on without indentation.
TEST_F(Log, IndentationAndItsRepair) {
  LogText("start\n");
  size_t mark = Logged().size();
  LogEnter();
  LogText("one\n");
  LogEnter();
  LogText("two\n\nthree\n");
  LogLeave();
  LogLeave();
  LogLeave();  // unbalanced
  LogText("back\n");
  LogText("after\n");
  EXPECT_EQ(LoggedSince(mark), ".  one\n.  .  two\n\n.  .  three\n**nIndent fixed**\nback\nafter\n");
}

TEST_F(Log, FlushPerEntryOnlyWithItsLevelBit) {
  LogFlush();
  size_t mark = Logged(false).size();
  LogText("buffered\n");
  EXPECT_EQ(Logged(false).size(), mark);  // still in the buffer
  // The text already buffered must go out too, and ahead of the new entry.
  LogSetLevel(1 | kLogFlushEachEntry);
  LogText("at once\n");
  EXPECT_NE(Logged(false).find("buffered\nat once\n"), std::string::npos);
}

// No flush is asked for after the 1500 characters, so whatever is in the file was pushed out by
// the buffer filling up. A single text is cut to 8191 characters, and the line end then comes from
// LogEndLine.
TEST_F(Log, BufferFlushesWhenFullAndLongTextsAreCut) {
  LogFlush();
  size_t mark = Logged(false).size();
  std::string line(1500, 'a');
  LogText("%s\n", line.c_str());
  EXPECT_GE(Logged(false).size(), mark + 1023);  // the full buffer went out
  std::string huge(10000, 'b');
  mark = Logged().size();
  LogText("%s", huge.c_str());
  LogEndLine();
  EXPECT_EQ(LoggedSince(mark), std::string(8191, 'b') + "\n");
}

// LogSetLevel returns 1 when it opens the log and 0 when it was open already. Text written while
// inactive is lost, not held back until a level is set.
TEST_F(Log, InactiveWithoutSinkUntilALevelIsSet) {
  LogSetLevel(0);
  LogText("dropped\n");
  LogFlush();
  EXPECT_FALSE(LogIsActive());
  EXPECT_EQ(LogText("not formatted %s\n", "x"), 0);
  EXPECT_EQ(LogSetLevel(1), 1);
  EXPECT_TRUE(LogIsActive());
  EXPECT_EQ(LogSetLevel(1), 0);  // already open
  EXPECT_GT(LogText("kept\n"), 0);
  std::string log = Logged();
  EXPECT_EQ(log.find("dropped"), std::string::npos);
  EXPECT_NE(log.find("kept\n"), std::string::npos);
}

TEST_F(Log, LogFileSwitchWritesHeaderAndEnd) {
  // The log is closed and the identity set first, because the header that reports them is written
  // on opening.
  LogSetLevel(0);
  SetLibraryIdentity("Tessivane Test", "1.141.1.0", "tessivane-log-test.so");
  TWAIN_LogFile(3);
  EXPECT_EQ(LogGetLevel(), 3);
  std::string log = Logged();
  // The call's own entry must be the first text in the file, although the level was still 0 when
  // the call was made.
  EXPECT_EQ(log.rfind("TWAIN_LogFile(3)\n------ Start of log (", 0), 0u) << log;
  for (const char* line : {"Product          Tessivane Test\n", "Version          1.141.1.0\n",
                           "NIMBREL version: 3.98.27.0\n", "Current State:   1=Pre-Session\n",
                           "Loaded Libraries:\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_NE(log.find("Logging to:      " + path_ + "\n"), std::string::npos);
  EXPECT_NE(log.find("PID:             " + std::to_string(getpid()) + "\n"), std::string::npos);
  TWAIN_LogFile(0);
  log = Logged();
  EXPECT_NE(log.find("TWAIN_LogFile(0)\n------ End of log ------\n"), std::string::npos);
  EXPECT_EQ(LogGetLevel(), 0);
}

// The folder does not exist yet, so the library has to create both of its levels, readable by the
// owner alone.
TEST_F(Log, FileIsPrivateAndNeverFollowsALink) {
  LogSetLevel(0);
  std::string dir = folder_ + "/state/tessivane";
  setenv("TESSIVANE_LOG_DIR", dir.c_str(), 1);
  LogSetLevel(1);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir + "/nimbrel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  LogSetLevel(0);
  // A link planted at the file's name is not followed: the log goes to the
  // private runtime folder instead.
  std::string victim = folder_ + "/victim";
  // The real file has to go before a link can take its name.
  unlink((dir + "/nimbrel.log").c_str());
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/nimbrel.log").c_str()), 0);
  LogSetLevel(1);
  LogText("secret\n");
  LogFlush();
  // The link's target was never created, so a failing access shows that nothing was written
  // through it.
  EXPECT_NE(access(victim.c_str(), F_OK), 0);
  EXPECT_EQ(std::string(LogTarget()), runtime_ + "/nimbrel.log");
  LogSetLevel(0);
}

// A version of 164 is printed as 1.64. The null module name stands for the running program, whose
// path is then known to the test.
TEST_F(Log, ModuleVersionLines) {
  size_t mark = Logged().size();
  LogModuleVersion("WYXJpeg", nullptr, nullptr);
  LogModuleVersion("WYXTiff", GetModuleHandleA(nullptr), [] { return 164; });
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_EQ(LoggedSince(mark), "       WYXJpeg: Not loaded.\n       WYXTiff: 1.64 from " + std::string(self) + "\n");
}

TEST(LogBeforeAttach, WarnsAndAttaches) {
  if (LibraryEverAttached()) GTEST_SKIP() << "needs a process of its own";
  MessageBoxRequest seen{};
  // The responder answers the box at once and keeps a copy of the request. It refers to a local
  // variable, so it is removed right after the call.
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    seen = r;
    return IDOK;
  });
  LogPrintf("hello %d\n", 1);
  Win32_SetMessageBoxResponder(nullptr);
  EXPECT_EQ(seen.caption, "Nimbrel Pro 3");
  EXPECT_EQ(seen.text.rfind("Nimbrel called before being initialized.\n", 0), 0u);
  EXPECT_EQ(seen.type, static_cast<UINT>(MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND));
  // The early call attached the library by itself, so one detach restores the balance.
  EXPECT_EQ(LibraryAttachCount(), 1);
  NIMBREL_Detach();
}

}  // namespace
