// Listing, opening, enabling, the settings dialog, disabling and closing
// sources through the real manager and the virtual scanner.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/twain_fixture.h"

namespace {

using twaintest::Profile;
using twaintest::TwainBench;

// Cancels the session's wait when `body` has not returned within 5 s, so a
// fault fails the test instead of hanging it.
template <class Body>
auto WithWatchdog(Body body) {
  // Shared by the two threads, hence atomic: the calling thread sets it and the watchdog polls it.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    // 500 naps of 10 ms make the 5 s; polling in short naps lets the thread end within about 10 ms
    // once the body has returned.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This asks the library to give up its wait; the body still has to return by itself before the
    // join below is reached.
    if (!done) TWAIN_AsynchronousCancel(1);
  });
  // The body runs on the calling thread, so the session is used from the thread that owns the
  // test, and it must return a value.
  auto result = body();
  // Set before the join: otherwise the join would sit out the full 5 s and the watchdog would
  // cancel a session that had already finished.
  done = true;
  watchdog.join();
  return result;
}

class SourcesTest : public TwainBench {
 protected:
  // Reads the names that the preceding TWAIN_GetSourceList left to be fetched, in the order they
  // are handed out, until the call returns 0.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    // Room for 33 characters and the terminator, the size of a TWAIN product name; a longer name
    // must arrive already cut.
    char name[34];
    while (TWAIN_GetNextSourceName(name)) names.push_back(name);
    // The call that ends the list must also empty the buffer, not leave the last name in it.
    EXPECT_STREQ(name, "");
    return names;
  }
  // The search resumes one character after a match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// One listing: how many profiles are written, how many names must come back, and what
// TWAIN_GetSourceList must return.
struct ListingCase {
  int profiles;
  int listed;
  int result;
};

class Listing : public SourcesTest, public ::testing::WithParamInterface<ListingCase> {};

// Exactly 50 sources are a complete list; a 51st is reported as a cut list.
TEST_P(Listing, KeepsAtMostFiftyNamesAndLeavesTheStateAsFound) {
  const ListingCase& k = GetParam();
  for (int i = 0; i < k.profiles; ++i) {
    char file[32], name[32];
    // Two padded digits make alphabetical and numeric order agree, so that the check of the last
    // name can be computed from the count.
    std::snprintf(file, sizeof file, "s%02d.profile", i);
    std::snprintf(name, sizeof name, "Scanner %02d", i);
    WriteProfile(file, Profile(name));
  }
  ASSERT_EQ(TWAIN_State(), PRESESSION);
  EXPECT_EQ(TWAIN_GetSourceList(), k.result);
  EXPECT_EQ(TWAIN_State(), PRESESSION);
  // A cut list returns 0 and records error 4, although its first fifty names can still be read.
  EXPECT_EQ(TWAIN_LastErrorCode(), k.result ? 0 : 4);
  std::vector<std::string> names = ListedNames();
  ASSERT_EQ(static_cast<int>(names.size()), k.listed);
  // back() on an empty vector is undefined, so the case without profiles stops at the count.
  if (k.listed) {
    char last[32];
    // Numbering starts at 0: with 51 profiles, 50 are listed and the last name is "Scanner 49",
    // which shows that the one left out is "Scanner 50".
    std::snprintf(last, sizeof last, "Scanner %02d", k.listed - 1);
    EXPECT_EQ(names.back(), last);
  }
}

// No source at all counts as a complete list and returns 1; 50 and 51 sit on the two sides of the
// limit.
INSTANTIATE_TEST_SUITE_P(Counts, Listing,
                         ::testing::Values(ListingCase{0, 0, 1}, ListingCase{3, 3, 1}, ListingCase{50, 50, 1},
                                           ListingCase{51, 50, 0}));

TEST_F(SourcesTest, LongNamesAreCutAndTheCurrentDirectoryIsRestored) {
  std::string elsewhere = root_ + "/elsewhere";
  mkdir(elsewhere.c_str(), 0700);
  // Seven characters more than the 33 that fit beside the terminator.
  std::string longName(40, 'L');
  // The directory differs from the one the test starts in, so a change left behind shows up in the
  // comparisons with `before`.
  WriteProfile("a.profile", Profile(longName, "", "[device]\nChdir = " + elsewhere + "\n"));
  WriteProfile("b.profile", Profile("Wandering", "", "[device]\nChdir = " + elsewhere + "\n"));
  char before[4096], after[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(TWAIN_GetSourceList(), 1);
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{std::string(33, 'L'), "Wandering"}));
  // The prefix with its exclamation mark matches one line at this point, for the one overlong name
  // in the listing.
  EXPECT_EQ(LogLinesStartingWith("**twid overrun!").size(), 1u);
  ASSERT_EQ(TWAIN_OpenSource("Wandering"), 1);
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);
  // The default is the source with the overlong name, so this query has to cut it as well.
  EXPECT_STREQ(TWAIN_DefaultSourceName(), std::string(33, 'L').c_str());
  // Without the exclamation mark the prefix covers all the wordings of the message, and the log
  // still holds the listing's line from above.
  EXPECT_EQ(LogLinesStartingWith("**twid overrun").size(), 3u);  // the listing, the search, the default
}

TEST_F(SourcesTest, NullBufferIsAnUrgentError) {
  EXPECT_EQ(TWAIN_GetNextSourceName(nullptr), 0);
  EXPECT_EQ(LogLinesStartingWith("TWAIN_GetNextSourceName(..)").size(), 1u);
  EXPECT_NE(LogText().find("GetNextSourceName"), std::string::npos);
}

// A listing on a thread that finds the session in state 5 must not drop it
// back when a TWAIN 2 transfer-ready arrives meanwhile.
TEST_F(SourcesTest, ListingAboveStateThreeNeverDropsTheSession) {
  // The 40 ms delay leaves time for several listings in state 5 before the source's thread reports
  // its transfer-ready.
  WriteProfile("a.profile", Profile("Alpha", "Delivery = thread\nDelayMs = 40"));
  OpenAndEnable();
  auto start = std::chrono::steady_clock::now();
  // Listing goes on until the state changes under it, so that a listing is likely to be running
  // when the event arrives; the 3 s bound turns a lost event into a failed check below.
  while (TWAIN_State() == SOURCE_ENABLED && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    EXPECT_EQ(TWAIN_GetSourceList(), 1);
  EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
  EXPECT_EQ(TWAIN_GetSourceList(), 1);
  EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
  // The state alone could hide a drop followed by a new climb, so the log and the source's trace
  // must both show that nothing was lowered or reset.
  EXPECT_TRUE(LogLinesStartingWith("DropToState").empty());
  EXPECT_EQ(Trace().find("MSG_RESET"), std::string::npos);
}

TEST_F(SourcesTest, OpeningTheDefaultsNameWalksNoList) {
  WriteProfile("a.profile", Profile("Alpha"));
  WriteProfile("b.profile", Profile("Beta"));
  // Opened beforehand so that the manager's own opening calls lie before the mark taken in the
  // next line.
  ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
  size_t before = LogLines().size();
  ASSERT_EQ(TWAIN_OpenSource("alpha"), 1);  // any case
  std::vector<std::string> lines = LogLines();
  std::vector<std::string> manager;
  for (size_t i = before; i < lines.size(); ++i)
    if (lines[i].rfind("Mgr(", 0) == 0) manager.push_back(lines[i]);
  // The default already bears the wanted name, so its identity is opened directly, with no
  // MSG_GETFIRST or MSG_GETNEXT between the two calls.
  EXPECT_EQ(manager, (std::vector<std::string>{"Mgr(1, DAT_IDENTITY, MSG_GETDEFAULT)", "Mgr(1, DAT_IDENTITY, MSG_OPENDS)"}));
  // The session keeps the source's own spelling, not the caller's "alpha".
  EXPECT_STREQ(::Session().sourceIdentity.ProductName, "Alpha");
}

TEST_F(SourcesTest, OpeningAnotherSourceClosesTheOpenOneAndItsOwnNameDoesNothing) {
  WriteProfile("a.profile", Profile("Alpha"));
  WriteProfile("b.profile", Profile("Beta"));
  ASSERT_EQ(TWAIN_OpenSource("Beta"), 1);
  ASSERT_EQ(TWAIN_OpenSource("Alpha"), 1);
  EXPECT_STREQ(::Session().sourceIdentity.ProductName, "Alpha");
  EXPECT_EQ(LogLinesStartingWith("?other source open.").size(), 1u);
  EXPECT_NE(Trace().find("\"Beta\" DG_CONTROL DAT_IDENTITY MSG_CLOSEDS"), std::string::npos) << Trace();
  std::string trace = Trace();
  // Both kinds of call are counted, to the manager and to the source, so that the repeated opening
  // cannot reach either without being noticed.
  size_t calls = LogLinesStartingWith("Mgr(").size() + LogLinesStartingWith("DS(").size();
  EXPECT_EQ(TWAIN_OpenSource("ALPHA"), 1);
  EXPECT_EQ(LogLinesStartingWith("Mgr(").size() + LogLinesStartingWith("DS(").size(), calls);
  EXPECT_EQ(Trace(), trace);
}

// One refused opening: the name asked for, text added to both profiles, and the error code and
// part of the message it must leave.
struct OpenFailure {
  const char* name;
  const char* more;
  int error;
  const char* text;
};

class OpenFailures : public SourcesTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailures, RecordTheirErrorAndLeaveTheManagerOpen) {
  const OpenFailure& k = GetParam();
  WriteProfile("a.profile", Profile("Alpha", "", k.more));
  WriteProfile("b.profile", Profile("Beta", "", k.more));
  EXPECT_EQ(TWAIN_OpenSource(k.name), 0);
  EXPECT_EQ(TWAIN_LastErrorCode(), k.error);
  EXPECT_NE(std::string(TWAIN_LastErrorText()).find(k.text), std::string::npos) << TWAIN_LastErrorText();
  // The failure undoes the source's opening but not the manager's: the session rests in state 3,
  // from which another source can be tried.
  EXPECT_EQ(TWAIN_State(), DSM_OPEN);
}

const char kOpenRefused[] = "[fault]\nTriplet = DG_CONTROL DAT_IDENTITY MSG_OPENDS\nCall = 0\n";

// The three errors are distinct: 25 for a name that is not found, 26 for a named source that
// refuses, and 9 when the empty name selects the default, here Alpha, and that refuses.
INSTANTIATE_TEST_SUITE_P(Cases, OpenFailures,
                         ::testing::Values(OpenFailure{"Gamma", "", 25, "No TWAIN device named 'Gamma'"},
                                           OpenFailure{"Beta", kOpenRefused, 26, "Unable to open TWAIN device: 'Beta'"},
                                           OpenFailure{"", kOpenRefused, 9, "Unable to open default TWAIN device: 'Alpha'"}));

// A source that only calls back delivers its transfer-ready on both ways of
// opening, so both register the callback.
TEST_F(SourcesTest, BothOpeningsRegisterTheCallback) {
  WriteProfile("a.profile", Profile("Caller", "Delivery = callbackonly\nDelayMs = 10"));
  // The first round opens the default and the second opens by name; closing at the end of a round
  // makes the next one a real opening.
  for (int byName = 0; byName < 2; ++byName) {
    SCOPED_TRACE(byName ? "by name" : "default");
    ASSERT_EQ(byName ? TWAIN_OpenSource("Caller") : OpenDefaultSource(), 1);
    ASSERT_EQ(EnableSource(ResolveParentWindow(nullptr)), 1);
    // Pumped until the callback arrives, at most 3 s: it may come at any
    // moment from the source's thread.
    auto start = std::chrono::steady_clock::now();
    while (TWAIN_State() == SOURCE_ENABLED && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      PumpMessages(kPumpWaitForSource);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
    EXPECT_EQ(TWAIN_CloseSource(), 1);
  }
  // The trace records what reaches the source and the log what the library asks for, so a
  // registration held by the manager appears in the log alone, once for each of the two openings.
  EXPECT_EQ(Count(Trace(), "DAT_CALLBACK MSG_REGISTER_CALLBACK"), 0u);  // the manager keeps it
  EXPECT_EQ(LogLinesStartingWith("DS(1,DAT_CALLBACK,MSG_REGISTER_CALLBACK)").size(), 2u);
}

TEST_F(SourcesTest, EnablingWithoutAWindowRecordsErrorSeventeenAndGoesOn) {
  WriteProfile("a.profile", Profile("Alpha", "Delivery = message\nOnEnable = nothing"));
  ASSERT_EQ(TWAIN_OpenSource("Alpha"), 1);
  // A missing window is recorded as an error but does not stop the enabling, hence the result 1
  // beside error 17.
  EXPECT_EQ(EnableSource(nullptr), 1);
  EXPECT_EQ(TWAIN_State(), SOURCE_ENABLED);
  EXPECT_EQ(TWAIN_LastErrorCode(), 17);
  EXPECT_STREQ(TWAIN_LastErrorText(),
               "NIMBREL function called with invalid window handle. EnableSource - cross-thread HWND");
  // A second call in state 5 is answered with success and a log line, without enabling again.
  EXPECT_EQ(EnableSource(nullptr), 1);
  EXPECT_EQ(LogLinesStartingWith("(Already in State 5, no action)").size(), 1u);
  EXPECT_EQ(TWAIN_DisableSource(), 1);
  EXPECT_EQ(TWAIN_State(), SOURCE_OPEN);
}

TEST_F(SourcesTest, EnablingThatTheUserCancelsRecordsNineteen) {
  WriteProfile("a.profile", Profile("Alpha", "Delivery = message\nOnEnable = cancel"));
  // No source was opened before this call: EnableSource climbs from the unloaded manager itself,
  // and after the cancel the session stays at the open source.
  EXPECT_EQ(EnableSource(ResolveParentWindow(nullptr)), 0);
  EXPECT_EQ(TWAIN_State(), SOURCE_OPEN);
  EXPECT_EQ(TWAIN_LastErrorCode(), 19);
  EXPECT_EQ(LastTwrc(), TWRC_CANCEL);
}

// One dialog: event settings, further profile text, and the answer, which is 1 for OK, 0 for
// cancel and -1 when the dialog cannot be shown.
struct DialogCase {
  const char* events;
  const char* more;
  int result;
};

class SettingsDialog : public SourcesTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(SettingsDialog, AnswersTheUsersChoiceAndEndsInStateFour) {
  const DialogCase& k = GetParam();
  WriteProfile("a.profile", Profile("Alpha", k.events, k.more));
  // The dialog waits for the source's answer, so a lost event would block here without the
  // watchdog.
  EXPECT_EQ(WithWatchdog([] { return TWAIN_DoSettingsDialog(nullptr); }), k.result);
  EXPECT_EQ(TWAIN_State(), SOURCE_OPEN);
  EXPECT_NE(Trace().find("MSG_ENABLEDSUIONLY ShowUI=1 ModalUI=1"), std::string::npos) << Trace();
  EXPECT_EQ(LogLinesStartingWith("DoSettingsDialog() => " + std::to_string(k.result)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SettingsDialog,
    ::testing::Values(DialogCase{"Delivery = message\nSettingsDialog = ok\nDelayMs = 30", "", 1},
                      DialogCase{"Delivery = message\nSettingsDialog = cancel\nDelayMs = 30", "", 0},
                      DialogCase{"Delivery = message\nSettingsDialog = ok", "", 1},
                      // A source that answers only through the TWAIN 2 callback.
                      DialogCase{"Delivery = callbackonly\nSettingsDialog = ok\nDelayMs = 30", "", 1},
                      DialogCase{"Delivery = callbackonly\nSettingsDialog = cancel\nDelayMs = 30", "", 0},
                      DialogCase{"Delivery = message",
                                 "[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDSUIONLY\n", -1}));

// One disabling: the injected fault, the log line it must produce once, and the last error, where
// 0 means that the source was disabled in the end.
struct DisableCase {
  const char* faults;
  const char* logLine;
  int error;
};

class Disabling : public SourcesTest, public ::testing::WithParamInterface<DisableCase> {};

TEST_P(Disabling, TriesASecondTimeBeforeItFails) {
  const DisableCase& k = GetParam();
  WriteProfile("a.profile", Profile("Epson GT-S", "Delivery = message\nOnEnable = nothing", k.faults));
  OpenAndEnable();
  TWAIN_DisableSource();
  EXPECT_EQ(TWAIN_LastErrorCode(), k.error);
  EXPECT_EQ(LogLinesStartingWith(k.logLine).size(), 1u) << LogText();
  // A failed disabling must leave the session in state 5, in step with the source that is still
  // enabled.
  EXPECT_EQ(TWAIN_State(), k.error ? SOURCE_ENABLED : SOURCE_OPEN);
}

// The first fault spoils one MSG_DISABLEDS, so the second attempt succeeds; with Call = 0 the
// second is refused as well and error 5 is recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, Disabling,
    ::testing::Values(
        DisableCase{"[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS\n",
                    "#Hack[Epson GT-S] 2nd DISABLEDS does it!", 0},
        DisableCase{"[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS\nCall = 0\n", "**RecordError: TWAIN operation failed - Disable(Epson GT-S)", 5}));

// A source whose transfer-ready never reached the session sits in state 6
// while the session is in state 5: its refusal of MSG_DISABLEDS as out of
// sequence makes the session discard the source's transfers and disable it.
TEST_F(SourcesTest, DisablingCatchesUpWithASourceWhoseTransferReadyWasLost) {
  WriteProfile("a.profile", Profile("Lost Ready", "OnEnable = lostready"));
  OpenAndEnable();
  ASSERT_EQ(TWAIN_State(), SOURCE_ENABLED);
  EXPECT_EQ(TWAIN_DisableSource(), 1);
  // The first refusal was recovered from, so it must leave no error behind.
  EXPECT_EQ(TWAIN_LastErrorCode(), 0);
  EXPECT_EQ(TWAIN_State(), SOURCE_OPEN);
  EXPECT_EQ(TraceCount("DAT_PENDINGXFERS MSG_RESET Count=0 => TWRC_SUCCESS"), 1u) << Trace();
  EXPECT_EQ(TWAIN_CloseSource(), 1);
}

// A source that refuses every step down keeps the manager from closing:
// unloading lets go of both without another call, and the next opening
// loads them afresh.
TEST_F(SourcesTest, UnloadingLetsGoOfASourceThatCannotBeClosed) {
  WriteProfile("a.profile", Profile("Stuck", "OnEnable = nothing",
                                    "[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS\nCall = 0\n"));
  OpenAndEnable();
  // Closing has to disable first, and as that is refused the session stays in state 5.
  EXPECT_EQ(TWAIN_CloseSource(), 0);
  ASSERT_EQ(TWAIN_State(), SOURCE_ENABLED);
  EXPECT_EQ(TWAIN_UnloadSourceManager(), 1);
  EXPECT_EQ(TWAIN_State(), PRESESSION);
  EXPECT_EQ(LogLinesStartingWith("**the source stays open: unloading without closing").size(), 1u) << LogText();
  ASSERT_EQ(TWAIN_OpenSource("Stuck"), 1);
  EXPECT_EQ(TWAIN_State(), SOURCE_OPEN);
  // One opening before the unloading and one after it: the second really reached a newly loaded
  // source.
  EXPECT_EQ(TraceCount("MSG_OPENDS"), 2u);
}

TEST_F(SourcesTest, ScanManagerSourcesKeepTheirPendingTransfers) {
  // The two rounds differ in the product family alone, which shows that the family decides whether
  // the reset is omitted.
  for (const char* family : {"Scan Manager", "Virtual Scanner"}) {
    SCOPED_TRACE(family);
    WriteProfile("a.profile", Profile("Avision", "Delivery = message", std::string("[identity]\nProductFamily = ") + family + "\n"));
    OpenAndEnable();
    ASSERT_EQ(WaitForStateChange(), 1);
    ASSERT_EQ(TWAIN_State(), TRANSFER_READY);
    DisableSource();
    // For "Scan Manager" the log must announce the omission and the trace must hold no MSG_RESET;
    // for the other family both are reversed.
    bool omitted = std::string(family) == "Scan Manager";
    // The source refuses to be disabled with transfers pending.
    EXPECT_EQ(LogLinesStartingWith("#Hack[Avision Scan Manager] omitting PENDINGXFERS/RESET.").size(), omitted ? 1u : 0u);
    EXPECT_EQ(Trace().find("MSG_RESET") == std::string::npos, omitted);
    // The shutdown comes first, so that its own lines go to the old files; then trace and log are
    // removed and logging restarts, or the second round would count the first one's lines.
    TWAIN_Shutdown();
    std::remove((root_ + "/trace.txt").c_str());
    std::remove(LogTarget());
    TWAIN_LogFile(2);
  }
}

TEST_F(SourcesTest, ClosingResetsTheDeferredSettings) {
  // The source offers memory transfer too, so the choice made below can survive the opening.
  WriteProfile("a.profile", Profile("Alpha", "", "[device]\nMechanisms = native, memory\n"));
  // Set with no source open, the mechanism is kept by the session and applied when one is opened.
  EXPECT_EQ(TWAIN_SetXferMech(TWSX_MEMORY), 1);
  EXPECT_EQ(CurrentXferMech(), TWSX_MEMORY);
  ASSERT_EQ(TWAIN_OpenSource(""), 1);
  EXPECT_EQ(CurrentXferMech(), TWSX_MEMORY);
  ASSERT_EQ(TWAIN_CloseSource(), 1);
  EXPECT_EQ(TWAIN_State(), DSM_OPEN);
  // Closing puts the mechanism back to native, so one source's setting does not carry over to the
  // next.
  EXPECT_EQ(CurrentXferMech(), TWSX_NATIVE);
}

}  // namespace
