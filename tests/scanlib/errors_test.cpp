/*
 * Exercises the error records that the library keeps per thread, from recording through formatting
 * to the message box and the log. Most tests do their recording on a new thread, so that they
 * start with an empty record: a first error blocks later ones until it is cleared. The TWAIN codes
 * and names come through the replaceable Links() table, which one fixture fills with functions
 * driven by two globals. Message boxes go to a responder that has to be removed before the locals
 * it captures go out of scope.
 */
#include "scanlib/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/library_links.h"
#include "tests/scanlib/log_file_test.h"

namespace {

// Runs a function on a thread of its own and waits for it.
void OnNewThread(const std::function<void()>& body) { std::thread(body).join(); }

// The TWAIN codes the error records read, driven by the tests.
unsigned g_twrc = 0, g_twcc = 0;
// The value is read at the moment of the call, so a test sets g_twrc and g_twcc before it records
// an error.
unsigned FakeTwrc() { return g_twrc; }
unsigned FakeTwcc() { return g_twcc; }
const char* FakeTwrcName(unsigned rc) {
  static const char* names[] = {"TWRC_SUCCESS", "TWRC_FAILURE", "TWRC_CHECKSTATUS", "TWRC_CANCEL"};
  // Null for an unknown code makes the hint fall back to the number, as the 7 and 99 case shows.
  return rc < 4 ? names[rc] : nullptr;
}
const char* FakeTwccName(unsigned cc) { return cc == 0 ? "TWCC_SUCCESS" : cc == 1 ? "TWCC_BUMMER" : nullptr; }
const char* FakeSource() { return "Virtual Scanner"; }

class TwainCodes : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    // The table is shared by the whole program. It is saved after the base set-up and put back
    // before the base TearDown, so the fakes do not leak into other tests.
    saved_ = Links();
    Links().lastTwrc = FakeTwrc;
    Links().lastTwcc = FakeTwcc;
    Links().twrcName = FakeTwrcName;
    Links().twccName = FakeTwccName;
    Links().openSourceProductName = FakeSource;
  }
  void TearDown() override {
    Links() = saved_;
    LogFileTest::TearDown();
  }
  LibraryLinks saved_{};
};

TEST_F(LogFileTest, FirstErrorStaysLaterOnesAreOnlyLogged) {
  OnNewThread([] {
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    EXPECT_STREQ(TWAIN_LastErrorText(), "");
    // The second error does not replace the first in the record, but both reach the log. Clearing
    // also changes the text: a new thread has an empty one, a cleared thread reads "Success - No
    // error."
    EXPECT_EQ(RecordError(33, "a.bmp"), 0);
    RecordError(57, "second");
    EXPECT_EQ(TWAIN_LastErrorCode(), 33);
    EXPECT_STREQ(TWAIN_LastErrorText(), "File or folder not found: a.bmp");
    TWAIN_ClearError();
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    EXPECT_STREQ(TWAIN_LastErrorText(), "Success - No error.");
  });
  std::string log = Logged();
  EXPECT_NE(log.find("**RecordError: File or folder not found: a.bmp\n"), std::string::npos);
  EXPECT_NE(log.find("**RecordError: Invalid Nimbrel parameter value: second\n"), std::string::npos);
  EXPECT_NE(log.find("TWAIN_ClearError\n"), std::string::npos);
  EXPECT_NE(log.find("error state\n"), std::string::npos);
}

TEST(ErrorRecords, EveryCodeFormatsItsMessageWithTheDetail) {
  OnNewThread([] {
    for (int code = 0; code <= 87; ++code) {
      std::string format = ErrorMessageFormat(code);
      std::string expected = format;
      // The expected text is built by plain replacement, not by a format call. The detail's own %s
      // and %n must therefore come out literally.
      if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, "D%s%n");
      ClearThreadError();
      RecordError(code, "D%s%n");  // a detail is never read as a format
      std::string text = TWAIN_LastErrorText();
      // These codes may append a hint that depends on the current TWAIN codes, so the comparison
      // is cut to the part before it.
      if ((code >= 2 && code <= 9) || code == 26) text = text.substr(0, expected.size());
      EXPECT_EQ(text, expected) << code;
    }
    const int silent[] = {1, 7, 21, 56, 68, 82, 83, 84, 85};
    for (int code : silent) EXPECT_STREQ(ErrorMessageFormat(code), "") << code;
    // Codes outside the table, on either side, give an empty string and not null, so callers can
    // use the result directly.
    EXPECT_STREQ(ErrorMessageFormat(88), "");
    EXPECT_STREQ(ErrorMessageFormat(-1), "");
    ClearThreadError();
    RecordError(25, nullptr);
    EXPECT_STREQ(TWAIN_LastErrorText(), "No TWAIN device named '(null)'");
  });
}

TEST_F(TwainCodes, HintsByReturnAndConditionCode) {
  // A plain failure names its condition code, with special wording for 6 and 10 and nothing for 5.
  // Check-status has a text of its own. Other pairs, including a failure with condition 0, print
  // both names.
  const struct {
    unsigned twrc, twcc;
    const char* hint;
  } cases[] = {
      {1, 5, ""},
      {1, 6, " (Feature not supported)"},
      {1, 10, " (Not a valid value)"},
      {1, 1, " (TWCC_BUMMER)"},
      {2, 0, " (Exact value not supported, using nearest value)"},
      {1, 0, " (TWRC_FAILURE, TWCC_SUCCESS)"},
      {3, 1, " (TWRC_CANCEL, TWCC_BUMMER)"},
      {7, 99, " (7, 99)"},  // names the name tables do not know
  };
  for (const auto& c : cases) {
    g_twrc = c.twrc;
    g_twcc = c.twcc;
    // A new thread per case is needed because a second error on the same thread would be dropped,
    // and the text would still be that of the first case.
    OnNewThread([&] {
      RecordError(26, "Scanner");
      EXPECT_EQ(std::string(TWAIN_LastErrorText()),
                std::string("Unable to open TWAIN device: 'Scanner' (check power and connections.)") + c.hint)
          << c.twrc << "/" << c.twcc;
      EXPECT_EQ(ErrorTwrc(), static_cast<int>(c.twrc));
      EXPECT_EQ(ErrorTwcc(), static_cast<int>(c.twcc));
    });
  }
  g_twrc = 1;
  g_twcc = 1;
  OnNewThread([] {
    RecordError(10, "x");  // codes outside 2..9 and 26 take no hint
    EXPECT_STREQ(TWAIN_LastErrorText(), "Invalid outside State 4: x");
  });
}

TEST_F(TwainCodes, TextsAreCutAt299Characters) {
  g_twrc = 1;
  g_twcc = 1;
  std::string longDetail(400, 'x');
  OnNewThread([&] {
    RecordError(42, longDetail.c_str());
    EXPECT_EQ(std::strlen(TWAIN_LastErrorText()), 299u);
  });
  // The hint is cut too, never the terminator.
  std::string nearFull(290 - std::strlen("TWAIN operation failed - "), 'y');
  // The message fills 290 of the 299 characters, which leaves nine for the hint: " (TWCC_BUMMER)"
  // is cut to " (TWCC_BU".
  OnNewThread([&] {
    RecordError(5, nearFull.c_str());
    std::string text = TWAIN_LastErrorText();
    EXPECT_EQ(text.size(), 299u);
    EXPECT_EQ(text.substr(290), std::string(" (TWCC_BU"));
  });
  // The 300 wide characters become 255 single bytes. With the 20-character prefix the text has
  // 275, below 299, so this cut comes from the conversion of the detail and not from the message
  // limit.
  std::wstring wide(300, L'\u00e9');
  OnNewThread([&] {
    RecordErrorW(45, wide.c_str());
    std::string text = TWAIN_LastErrorText();
    EXPECT_EQ(text, "Error reading file: " + std::string(255, '\xe9'));
  });
}

TEST_F(TwainCodes, DeviceErrorsByCondition) {
  // Cancel turns into 19, and conditions 20, 21, 23 and 24 into 76 to 79, whatever default was
  // passed. Other conditions keep the default code, as the last case does with 6. The device name
  // comes from the link table.
  const struct {
    unsigned twrc, twcc;
    int defaultCode, code;
    const char* text;
  } cases[] = {
      {3, 0, 5, 19, "Operation cancelled by user."},
      {1, 20, 5, 76, "Paper jam reported by Virtual Scanner"},
      {1, 21, 6, 77, "Double-feed reported by Virtual Scanner"},
      {1, 23, 5, 78, "Communication error with Virtual Scanner"},
      {1, 24, 5, 79, "Cover or door open: Virtual Scanner"},
      {1, 5, 6, 6, "Image Transfer failed from Virtual Scanner"},
  };
  for (const auto& c : cases) {
    g_twrc = c.twrc;
    g_twcc = c.twcc;
    OnNewThread([&] {
      RecordDeviceError(c.defaultCode);
      EXPECT_EQ(TWAIN_LastErrorCode(), c.code);
      EXPECT_STREQ(TWAIN_LastErrorText(), c.text);
    });
  }
}

TEST(ErrorRecords, SeventeenthThreadTakesTheLeastRecentlyUsedSlot) {
  // Seventeen live threads, each stepping when told, so the order is exact.
  std::mutex lock;
  std::condition_variable cv;
  // -1 means that no thread has the turn. Values 0 to 16 let a thread record its error, and 100 to
  // 116 let the same thread read it back.
  int turn = -1;
  std::vector<int> codes(17, -1);
  // The body runs with the lock held and then gives the turn back, so two steps cannot overlap.
  auto step = [&](int who, const std::function<void()>& body) {
    std::unique_lock<std::mutex> hold(lock);
    cv.wait(hold, [&] { return turn == who; });
    body();
    turn = -1;
    cv.notify_all();
  };
  // Waiting for -1 makes the call return after the step is done, which fixes the order in which
  // the slots are used.
  auto run = [&](int who) {
    std::unique_lock<std::mutex> hold(lock);
    turn = who;
    cv.notify_all();
    cv.wait(hold, [&] { return turn == -1; });
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 17; ++i) {
    threads.emplace_back([&, i] {
      step(i, [&] { RecordErrorF(58, "thread %d", i); });
      step(100 + i, [&] { codes[i] = TWAIN_LastErrorCode(); });
    });
  }
  // Sixteen records fit. The seventeenth thread, number 16, needs a slot and takes that of thread
  // 0, which has gone unused the longest.
  for (int i = 0; i < 17; ++i) run(i);
  // Thread 1 now has the oldest record, so it reads before thread 0 gets a chance to ask for a
  // slot again.
  run(100 + 1);  // the second thread still has its error
  run(100 + 0);  // the first lost its slot to the seventeenth
  run(100 + 16);
  // The remaining threads still wait for their second step and could not be joined without it.
  // Their codes are not checked.
  for (int i = 2; i < 16; ++i) run(100 + i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 58);
  EXPECT_EQ(codes[16], 58);
}

TEST(ErrorRecords, LastErrorTextCannotBeMovedByOtherThreads) {
  OnNewThread([] {
    RecordError(58, "mine");
    // The pointer is taken before 20 other threads record errors, more than there are slots. The
    // text must not change behind it even when this thread's slot is reused.
    const char* text = TWAIN_LastErrorText();
    std::vector<std::thread> others;
    for (int i = 0; i < 20; ++i) others.emplace_back([i] { RecordErrorF(58, "other %d", i); });
    for (auto& t : others) t.join();
    EXPECT_STREQ(text, "Failure: mine");
  });
}

TEST_F(LogFileTest, ReportLastErrorClearsUnlessSuppressed) {
  std::vector<std::string> boxes;
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  OnNewThread([] {
    // The switch returns its previous state. While it is on, a report goes to the log, no box
    // appears and the error stays recorded. Once it is off, the same report shows the box and
    // clears the error.
    EXPECT_EQ(TWAIN_SuppressErrorMessages(1), 0);
    RecordError(33, "x.tif");
    TWAIN_ReportLastError("Saving");
    EXPECT_EQ(TWAIN_LastErrorCode(), 33);
    EXPECT_EQ(SuppressErrorMessages(0), 1);
    TWAIN_ReportLastError("Saving");
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
    TWAIN_ReportLastError("");  // nothing recorded: nothing shown
  });
  Win32_SetMessageBoxResponder(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Saving\nFile or folder not found: x.tif");
  std::string log = Logged();
  EXPECT_NE(log.find("TWAIN_SuppressErrorMessages(1) => 0\n"), std::string::npos);
  EXPECT_NE(log.find("ErrorBox ** SUPPRESSED **\n.  Msg: Saving\n.  File or folder not found: x.tif\n"),
            std::string::npos)
      << log;
}

TEST_F(TwainCodes, OperationErrorsAndCancelsAreNotShown) {
  int shown = 0;
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest&) { return ++shown, IDOK; });
  g_twrc = 1;
  g_twcc = 5;
  OnNewThread([] {
    // Failure with condition 5 and a cancel by the user are both recorded, yet no box appears. The
    // log lines are the trace that remains.
    RecordError(5, "scan");
    ReportLastError("");
  });
  g_twrc = 3;
  OnNewThread([] {
    RecordError(6, "scan");
    ReportLastError("");
  });
  Win32_SetMessageBoxResponder(nullptr);
  EXPECT_EQ(shown, 0);
  EXPECT_NE(Logged().find("TWRC_FAILURE, TWCC_OPERATIONERROR\n"), std::string::npos);
  EXPECT_NE(Logged().find("TWRC_CANCEL\n"), std::string::npos);
}

TEST_F(LogFileTest, SecondDifferentAppTitleReportsError66) {
  std::vector<MessageBoxRequest> boxes;
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    boxes.push_back(r);
    return IDOK;
  });
  SetAppTitle("");  // whatever an earlier test set
  SetAppTitle("Application");
  // Replacing the title "Application" raises no error, and neither does setting the same title
  // twice. A different title after that does, but the new one still takes effect, while the box
  // carries the old one as its caption.
  TWAIN_SetAppTitle("A");
  TWAIN_SetAppTitle("A");
  EXPECT_TRUE(boxes.empty());
  TWAIN_SetAppTitle("B");
  Win32_SetMessageBoxResponder(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "App Title set to two different values: 'A' vs 'B'");
  EXPECT_EQ(boxes[0].caption, "A");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
  EXPECT_STREQ(GetAppTitle(), "B");
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);  // an urgent error is cleared once shown
  std::string longTitle(250, 't');
  SetAppTitle("");
  // The title is cut to 199 characters, and the product name derived from it to 33.
  SetAppTitle(longTitle.c_str());
  EXPECT_EQ(std::strlen(GetAppTitle()), 199u);
  EXPECT_EQ(std::string(AppIdentityProductName()), std::string(33, 't'));
  LogAppLine("one");
  // A line that consists of a line feed alone gets the title prefix but no second line end.
  LogAppLine("\n");
  EXPECT_NE(Logged().find("[" + std::string(199, 't') + "] one\n[" + std::string(199, 't') + "] \n"),
            std::string::npos);
  // The title would otherwise stay set for later tests and could raise the two-titles error there.
  SetAppTitle("");
}

TEST_F(LogFileTest, NullStringErrorIsUrgent) {
  std::string shown;
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    shown = r.text;
    return IDOK;
  });
  OnNewThread([] {
    // An ordinary second error would be dropped behind this one. The null-string error is shown at
    // once all the same, and afterwards the record is empty, including the earlier error.
    RecordError(33, "earlier");
    RecordNullStringError("GetNextSourceName");
    EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  });
  Win32_SetMessageBoxResponder(nullptr);
  EXPECT_EQ(shown, "Invalid Nimbrel parameter value: TWAIN_GetNextSourceName called with null or uninitialized string");
}

}  // namespace
