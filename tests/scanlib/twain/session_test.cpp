// The TWAIN session through the real source manager and the real virtual
// scanner.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "scanlib/twain/sources.h"
#include "scanlib/twain/twain_fixture.h"

// Under AddressSanitizer the session's own fault guard must see the faults it
// is armed for; faults anywhere else still reach the sanitizer.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace {

using twaintest::Profile;
using twaintest::TwainBench;

using Lines = std::vector<std::string>;

class SessionTest : public TwainBench {};

// A global, because the callback is a plain function that gets no test object; the test that uses
// it sets it to zero before registering the callback.
int g_callbacks = 0;
void CountCallback(void*) { ++g_callbacks; }

TEST_F(SessionTest, WalksFromOneToSevenAndBack) {
  WriteProfile("a.profile", Profile("Flatbed A", "Delivery = message"));
  g_callbacks = 0;
  // Registered before the manager is opened, so that the very first change, PRESESSION to
  // DSM_LOADED, is counted too.
  TWAIN_SetStateChangeCallback(CountCallback, nullptr);
  ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
  EXPECT_EQ(TWAIN_OpenSourceManager(nullptr), 1);  // a second open does nothing
  EXPECT_TRUE(::Session().twain2Mode);
  // The zeroed identity names no source; the one profile written above is the source that gets
  // opened, as the product name checked next shows.
  TW_IDENTITY any{};
  ASSERT_EQ(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any), 1);
  EXPECT_STREQ(::Session().sourceIdentity.ProductName, "Flatbed A");
  Enable();
  EXPECT_EQ(WaitForStateChange(), 1);
  ASSERT_EQ(TWAIN_State(), TRANSFER_READY);
  HGLOBAL dib = nullptr;
  // A native transfer hands the image memory to the application, so the test frees it. The session
  // stays in state 7 after that, until the transfer is ended with MSG_ENDXFER.
  ASSERT_EQ(CallSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), 1);
  ASSERT_NE(dib, nullptr);
  GlobalFree(dib);
  EXPECT_EQ(TWAIN_State(), TRANSFERRING);
  EXPECT_EQ(DropToState(TRANSFER_READY), 0);  // 6 from 7 changes nothing
  EXPECT_EQ(TWAIN_State(), TRANSFERRING);
  EXPECT_EQ(DropToState(PRESESSION), 1);
  EXPECT_EQ(TWAIN_State(), PRESESSION);
  // One call for each state change: six on the way up from state 1 to 7 and five on the way down,
  // where 7 goes straight to 5 because no transfer is left pending.
  EXPECT_EQ(g_callbacks, 11);

  // The whole list is compared, so an extra, missing or reordered change fails here even if the
  // final state is right.
  EXPECT_EQ(LogLinesStartingWith("State:"), (Lines{
                                                "State: PRESESSION -> DSM_LOADED",
                                                "State: DSM_LOADED -> DSM_OPEN",
                                                "State: DSM_OPEN -> SOURCE_OPEN",
                                                "State: SOURCE_OPEN -> SOURCE_ENABLED",
                                                "State: SOURCE_ENABLED -> TRANSFER_READY",
                                                "State: TRANSFER_READY -> TRANSFERRING",
                                                "State: TRANSFERRING -> SOURCE_ENABLED",
                                                "State: SOURCE_ENABLED -> SOURCE_OPEN",
                                                "State: SOURCE_OPEN -> DSM_OPEN",
                                                "State: DSM_OPEN -> DSM_LOADED",
                                                "State: DSM_LOADED -> PRESESSION",
                                            }));
  // The pieces are searched for one by one, so their order in this list proves nothing. Where
  // order matters, as in the nested shutdown steps after DropToState(1), the lines stand together
  // in one string and must be adjacent in the log.
  std::string log = LogText();
  for (const char* line : {
           "TWAIN_OpenSourceManager(0x0000000000000000)\n",
           "Searching for TWAIN Manager:\n",
           "Mgr(1, DAT_PARENT, MSG_OPENDSM)\n",
           "bTwain2Mode = TRUE\n",
           "Mgr(1, DAT_IDENTITY, MSG_OPENDS)\n",
           "Open Source:     \"Flatbed A\"  Version 1-2  Vendor: \"Tessivane\"\n",
           "DS(1,DAT_USERINTERFACE,MSG_ENABLEDS)\nui.ShowUI  = 0\n",
           "ui.ModalUI = FALSE\n",
           "PMUSC<",
           ">PMUSC\n",
           "DS(2,DAT_IMAGENATIVEXFER,MSG_GET)\n",
           "DropToState(1)\nUnloadSourceManager\nCloseDSM\nFlushMsgQ<>\nCloseSource()\nDisableSource\n"
           "AbortAllPendingXfers()\nDS(1,DAT_PENDINGXFERS,MSG_ENDXFER)\n",
           "pendingXfers.Count=0, EOJ=1\n",
           "DS(1,DAT_USERINTERFACE,MSG_DISABLEDS)\n",
           "Mgr(1, DAT_IDENTITY, MSG_CLOSEDS)\n",
           "Mgr(1, DAT_PARENT, MSG_CLOSEDSM)\n",
           "Destroying proxy window\nFreeLibrary(hDSMLib)\n",
           "state-change callback...\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << log;
  // The log tells what the session meant to send; the trace shows sender, receiver, the user
  // interface flags and the result of the call, so the two are checked separately.
  std::string trace = Trace();
  EXPECT_NE(trace.find("\"Application using Nimbrel\" -> \"Flatbed A\" DG_CONTROL DAT_USERINTERFACE "
                       "MSG_ENABLEDS ShowUI=0 ModalUI=0 => TWRC_SUCCESS TWCC_SUCCESS"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("DG_CONTROL DAT_NULL MSG_XFERREADY via=message => posted"), std::string::npos) << trace;
}

TEST_F(SessionTest, AvailabilityWithoutAManagerIsAskedOnce) {
  // Must come before the first TWAIN_IsAvailable, since that answer is remembered: two calls leave
  // a single search line in the log.
  setenv("TESSIVANE_WINDOWS_DIR", (root_ + "/empty").c_str(), 1);
  EXPECT_EQ(TWAIN_IsAvailable(), 0);
  EXPECT_EQ(TWAIN_IsAvailable(), 0);
  EXPECT_EQ(LogLinesStartingWith("Searching for TWAIN Manager:").size(), 1u);
  EXPECT_EQ(TWAIN_LastErrorCode(), 24);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Could not load System TWAIN Manager: ''");
  EXPECT_EQ(TWAIN_State(), PRESESSION);
  // The current folder is never searched.
  std::string here = root_ + "/cwd";
  // A working manager library is put in the current folder under the name searched for, so a
  // search there would succeed and the 0 expected from LoadDSM means something.
  mkdir(here.c_str(), 0700);
  ASSERT_EQ(symlink((twaintest::BinaryDir() + "/lib/libTWAIN_32.so").c_str(), (here + "/libTWAIN_32.so").c_str()), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(here.c_str()), 0);
  // Called directly because TWAIN_IsAvailable would repeat its remembered answer without searching
  // again.
  EXPECT_EQ(LoadDSM(), 0);
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(SessionTest, ManagerWithoutEntryIsRefused) {
  // The library in this folder can be loaded but exports no DSM_Entry. The failure therefore comes
  // at the symbol lookup, after loading, and the module handle must be null again afterwards.
  setenv("TESSIVANE_WINDOWS_DIR", (twaintest::BinaryDir() + "/lib/no_entry_manager").c_str(), 1);
  EXPECT_EQ(TWAIN_IsAvailable(), 0);
  EXPECT_EQ(LogLinesStartingWith("**GetProcAddress failed!").size(), 1u);
  EXPECT_EQ(TWAIN_State(), PRESESSION);
  EXPECT_EQ(::Session().dsmModule, nullptr);
}

// Asking for availability has a lasting effect: the manager is left loaded in state 2, and the
// second call finds it there without another search.
TEST_F(SessionTest, AvailableManagerStaysLoaded) {
  EXPECT_EQ(TWAIN_IsAvailable(), 1);
  EXPECT_EQ(TWAIN_State(), DSM_LOADED);
  EXPECT_EQ(TWAIN_IsAvailable(), 1);
  EXPECT_EQ(LogLinesStartingWith("Searching for TWAIN Manager:").size(), 1u);
}

// -1 means the hook has not run. The tests reset it before each triggering call, so the 0 of a
// refused call can't be confused with a hook that was never reached.
int g_nestedResult = -1;
void NestedManagerCall(void*) {
  TW_IDENTITY id{};
  g_nestedResult = CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
}
void NestedSourceCall(void*) {
  TW_PENDINGXFERS pending{};
  g_nestedResult = CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending);
}

TEST_F(SessionTest, NestedCallsFromInsideTheManagerAreRefused) {
  // The reenter faults make the virtual scanner call the hook while it is handling the given
  // triplet, one inside a manager call and one inside a source call.
  WriteProfile("a.profile", Profile("Nesting", "Delivery = message",
                                    "[fault]\nTriplet = DG_CONTROL DAT_IDENTITY MSG_OPENDS\nAction = reenter\n"
                                    "[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS\nAction = reenter\n"));
  // The setter is looked up by name in the scanner library and comes back untyped, so the cast has
  // to match its real signature: a function taking a void pointer, and the pointer to hand it.
  auto setHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(ScannerFunction("VSCAN_SetReenterHook"));
  ASSERT_NE(setHook, nullptr);
  setHook(NestedManagerCall, nullptr);
  ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
  TW_IDENTITY any{};
  g_nestedResult = -1;
  ASSERT_EQ(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any), 1);
  EXPECT_EQ(g_nestedResult, 0);
  EXPECT_EQ(LogLinesStartingWith("** nested==1! => FALSE").size(), 1u);
  // The second fault sits on MSG_ENABLEDS, which goes to the source, so the hook now has to try a
  // source call. That refusal has a log text of its own.
  setHook(NestedSourceCall, nullptr);
  g_nestedResult = -1;
  Enable();
  EXPECT_EQ(g_nestedResult, 0);
  EXPECT_EQ(LogLinesStartingWith("TWAIN_DS nested call aborted!").size(), 1u);
  // Outside the source call the same call goes through.
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), 1);
  // The hook is kept in the scanner library, outside this test, so it is cleared before the test
  // ends.
  setHook(nullptr, nullptr);
}

// Runs a body in a forked child and answers its exit status.
template <class Body>
int InChild(Body body) {
  // Output still buffered at the fork would be copied into the child and could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int failures = body();
    // _exit leaves without running exit handlers or static destructors, which belong to the
    // parent. The number of failed checks becomes the exit status, so 0 means that all passed.
    _exit(failures);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is told apart from failed checks by adding 100: a segmentation fault, signal
  // 11, gives 111.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// With error messages suppressed or shown, the fault is error 23 after the
// call, and the source and the manager are closed to the manager.
TEST_F(SessionTest, AFaultInsideTheSourceBlocksTheSessionUntilShutdown) {
  WriteProfile("a.profile", Profile("Crashing", "Delivery = message",
                                    "[fault]\nTriplet = DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS\nAction = crash\n"));
  // Each round forks from a parent that has not opened a session, so the blocked state left by the
  // crash in one child doesn't reach the next round.
  for (int suppressed : {1, 0}) {
    SCOPED_TRACE(suppressed);
    int status = InChild([this, suppressed] {
      int failures = 0;
      // A gtest failure recorded in the child would be lost to the parent, so failures are counted
      // and returned. As a default argument, __builtin_LINE() gives the line of the caller, which
      // makes the message point at the failed check.
      auto check = [&](bool ok, int line = __builtin_LINE()) {
        if (!ok) std::fprintf(stderr, "child check failed at line %d\n", line);
        failures += ok ? 0 : 1;
      };
      SuppressErrorMessages(suppressed);
      // The log goes on from the former round: only what this one adds counts.
      size_t logBefore = LogText().size(), nestedBefore = LogLinesStartingWith("** nested==1! => FALSE").size();
      // Earlier rounds have left this same line in the trace, so the test compares counts before
      // and after instead of looking for its presence.
      const std::string closed = "DAT_IDENTITY MSG_CLOSEDS ProductName=\"Crashing\" => TWRC_SUCCESS";
      size_t closedBefore = TraceCount(closed);
      check(TWAIN_OpenSourceManager(nullptr) == 1);
      TW_IDENTITY any{};
      check(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any) == 1);
      TwainSession& s = ::Session();
      // Interface and modal flags are off, and the parent is the proxy window of the calling
      // thread; a window from another thread would be reported as invalid.
      s.ui = TW_USERINTERFACE{0, 0, ResolveParentWindow(nullptr)};
      // The crash must come back as an ordinary 0 from the call, with the child still running.
      check(CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &s.ui) == 0);
      check(TWAIN_LastErrorCode() == 23);
      check(std::string(TWAIN_LastErrorText()) == "Fatal error in TWAIN device driver. Crashing");
      // The source and the manager are closed at once, but the manager's library stays loaded
      // until the shutdown below.
      check(TWAIN_State() == DSM_LOADED);
      // The manager heard of it: the source closed and the manager closed.
      std::string log = LogText().substr(logBefore);
      // One string over four lines, so that it also proves the order: the source is closed before
      // the manager, and both calls succeed.
      check(log.find("Mgr(1, DAT_IDENTITY, MSG_CLOSEDS)\n=> SUCCESS\nMgr(1, DAT_PARENT, MSG_CLOSEDSM)\n=> SUCCESS\n") !=
            std::string::npos);
      check(TraceCount(closed) == closedBefore + 1);
      TW_IDENTITY id{};
      // No call is under way any more, yet the session stays blocked after the fault, so these
      // three calls are refused until TWAIN_Shutdown.
      check(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id) == 0);
      TW_PENDINGXFERS pending{};
      check(CallSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending) == 0);
      check(OpenSourceManager(nullptr) == 0);
      // Two of the three refused calls leave this line; the source call is not among those
      // counted, its refusal being logged with another text in the nested-call test.
      check(LogLinesStartingWith("** nested==1! => FALSE").size() == nestedBefore + 2);
      TWAIN_Shutdown();
      check(TWAIN_State() == PRESESSION);
      // Neither the manager nor the source that faulted stays loaded.
      check(dlopen(dsPath_.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr);
      // A new session works again.
      check(TWAIN_OpenSourceManager(nullptr) == 1);
      return failures;
    });
    EXPECT_EQ(status, 0);
  }
}

// Blame goes by the call that was under way: MSG_OPENDS is sent through the manager, so the
// message names the manager where the previous test's names the source.
TEST_F(SessionTest, AFaultInsideTheManagerIsReportedAsTheManagers) {
  WriteProfile("a.profile", Profile("Crashing", "Delivery = message",
                                    "[fault]\nTriplet = DG_CONTROL DAT_IDENTITY MSG_OPENDS\nAction = crash\n"));
  int status = InChild([this] {
    int failures = 0;
    auto check = [&](bool ok, int line = __builtin_LINE()) {
      if (!ok) std::fprintf(stderr, "child check failed at line %d\n", line);
      failures += ok ? 0 : 1;
    };
    check(TWAIN_OpenSourceManager(nullptr) == 1);
    TW_IDENTITY any{};
    check(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any) == 0);
    check(TWAIN_State() == DSM_LOADED);
    std::string log = LogText();
    // 0xc0000005 is the Windows code for an access violation, the form in which the fault is
    // reported here.
    check(log.find("A fatal error has occurred inside the TWAIN Manager.\n[Exception Code: 0xc0000005]\n"
                   "TWAIN functions are disabled.") != std::string::npos);
    // As after a fault in the source, further calls are refused, and the shutdown still has to
    // bring the session back to state 1.
    check(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &any) == 0);
    TWAIN_Shutdown();
    check(TWAIN_State() == PRESESSION);
    return failures;
  });
  EXPECT_EQ(status, 0);
}

// One way for a source to announce that a transfer is ready, with the state and log text expected
// after waiting or pumping. The name becomes the product name, which matters because some sources
// are treated differently by name.
struct DeliveryCase {
  const char* name;
  const char* events;
  int pumpMode;      // -1: wait with PumpMessagesUntilStateChange
  int stateAfter;
  // May span several lines, which then have to follow each other directly in the log.
  const char* logLine;
};

// TwainBench is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Delivery : public TwainBench, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Delivery, TransferReadyArrives) {
  const DeliveryCase& k = GetParam();
  WriteProfile("a.profile", Profile(k.name, k.events));
  OpenAndEnable();
  // A threaded source may bring the transfer-ready while the enable is still
  // returning on a loaded machine, so the wait is for leaving state 5, not
  // for leaving whatever state the enable ended in.
  if (k.pumpMode < 0)
    EXPECT_EQ(WaitForStateChange(SOURCE_ENABLED), 1);
  else
    PumpMessages(k.pumpMode);
  // A case that pumps without waiting may rightly end in state 5, so the state is compared with
  // the case's own value.
  EXPECT_EQ(TWAIN_State(), k.stateAfter);
  std::string log = LogText();
  EXPECT_NE(log.find(k.logLine), std::string::npos) << log;
}

// The first three wait for the change and reach state 6 by each delivery. The last three only
// pump, with the same delivery and different names: a transfer-ready is then ignored for an
// ordinary source, while the EPSON and Visioneer names get it accepted.
INSTANTIATE_TEST_SUITE_P(
    Events, Delivery,
    ::testing::Values(
        DeliveryCase{"Messenger", "Delivery = message", -1, TRANSFER_READY, "State: SOURCE_ENABLED -> TRANSFER_READY"},
        DeliveryCase{"Threaded", "Delivery = thread\nDelayMs = 20", -1, TRANSFER_READY,
                     "TwainEventCallback('Threaded', MSG_XFERREADY, 0x0000000000000000\n"
                     "State: SOURCE_ENABLED -> TRANSFER_READY\n"},
        DeliveryCase{"Caller", "Delivery = callback", -1, TRANSFER_READY,
                     "TwainEventCallback('Caller', MSG_XFERREADY, 0x0000000000000000\n"},
        DeliveryCase{"Ordinary", "Delivery = message", kPumpShort, SOURCE_ENABLED,
                     "Ignored MSG_XFERREADY - not accepting these now.\n"},
        DeliveryCase{"EPSON Virtual", "Delivery = message", kPumpShort, TRANSFER_READY,
                     "#Hack[EPSON] XFERREADY override\n"},
        DeliveryCase{"Visioneer OneTouch", "Delivery = message", kPumpShort, TRANSFER_READY,
                     "#Hack[Visioneer] XFERREADY override\n"}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) {
      // gtest allows no spaces in parameter names, so "EPSON Virtual" becomes "EPSON_Virtual".
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Sources whose Manufacturer begins with "KeyScanx" (any case) are not asked
// for their condition after MSG_ENABLEDS; every other source is.
TEST_F(SessionTest, KeyScanSourcesAreNotAskedForTheirConditionAfterTheEnable) {
  // The second entry covers letter case, and the third lacks the final x, so it falls just short
  // of the prefix and is still asked.
  const struct {
    const char* manufacturer;
    bool skipped;
  } cases[] = {{"KeyScanx Inc.", true}, {"keyscanX", true}, {"KeyScan", false}, {"Tessivane", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manufacturer);
    // The identity section is written out here because the case needs its own Manufacturer.
    WriteProfile("a.profile", std::string("[identity]\nProductName = Keys\nManufacturer = ") + c.manufacturer +
                                  "\n[events]\nDelivery = message\n");
    OpenAndEnable();
    std::stringstream trace(Trace());
    std::string line, afterEnable;
    // When the enable line is found, the inner getline takes the line right after it, which is
    // where a status request would show up. The trace is read in order, so the last enable wins.
    while (std::getline(trace, line))
      if (line.find("DAT_USERINTERFACE MSG_ENABLEDS") != std::string::npos) std::getline(trace, afterEnable);
    EXPECT_EQ(afterEnable.find("DAT_STATUS MSG_GET") == std::string::npos, c.skipped) << afterEnable;
    EXPECT_EQ(LogLinesStartingWith("#Hack[KeyScan] avoid GetCC after MSG_ENABLEDS").size(), c.skipped ? 1u : 0u);
    // The fixture is set up once for all four cases, so session, log and trace are reset by hand.
    // With the old log kept, the second case would count two hack lines where one is expected.
    // Logging is switched off while its file is removed.
    TWAIN_Shutdown();
    TWAIN_LogFile(0);
    std::remove(LogTarget());
    TWAIN_LogFile(2);
    std::remove((root_ + "/trace.txt").c_str());
  }
}

// A transfer-ready by callback outside state 5 is ignored; a close request by
// callback is taken on the pumping thread, like the same message by event.
TEST_F(SessionTest, CallbackOutsideStateFiveIsIgnored) {
  // With no pages the source announces nothing by itself, so the transfer-ready calls in this test
  // are the ones made by hand below.
  WriteProfile("a.profile", Profile("Quiet", "Delivery = message", "[device]\nPages = 0\n"));
  OpenAndEnable();
  TW_IDENTITY origin{};
  std::strcpy(origin.ProductName, "Quiet");
  // Both calls come from a foreign thread in state 5. The first moves the session to state 6 right
  // away, and the join makes sure that this is done before the state is read.
  std::thread([&] {
    TwainEventCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
    TwainEventCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
  }).join();
  EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
  // The same call again, now in state 6, so it has to be logged as ignored.
  TwainEventCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
  PumpMessages(kPumpShort);
  std::string log = LogText();
  EXPECT_NE(log.find("TwainEventCallback('Quiet', MSG_CLOSEDSREQ, 0x0000000000000000close request.\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("TwainEventCallback('Quiet', MSG_XFERREADY, 0x0000000000000000Not in State 5, ignored.\n"),
            std::string::npos)
      << log;
}

TEST_F(SessionTest, CancelFromAnotherThreadEndsTheWait) {
  WriteProfile("a.profile", Profile("Quiet", "Delivery = message", "[device]\nPages = 0\n"));
  OpenAndEnable();
  // The delay gives the main thread time to enter its wait, so that the cancel meets a wait in
  // progress. With no pages, nothing else would end it.
  std::thread canceller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    TWAIN_AsynchronousCancel(1);
  });
  EXPECT_EQ(PumpMessagesUntilStateChange(), 3);
  canceller.join();
  // The answer 3 alone doesn't tell why a wait failed; error 19 marks the cancel. The source stays
  // enabled, since a cancel ends the wait and not the session.
  EXPECT_EQ(TWAIN_LastErrorCode(), 19);
  EXPECT_EQ(TWAIN_State(), SOURCE_ENABLED);
}

TEST_F(SessionTest, HiddenUiWaitAfterATransferIsRefused) {
  WriteProfile("a.profile", Profile("Flatbed", "Delivery = message"));
  OpenAndEnable();
  // Set after the enable and before the first wait. That wait still succeeds, so a hidden
  // interface alone is no reason to refuse.
  TWAIN_SetHideUI(1);
  ASSERT_EQ(WaitForStateChange(), 1);
  AbortAllPendingXfers();  // back to 5 from 6
  ASSERT_EQ(TWAIN_State(), SOURCE_ENABLED);
  // The state is 5 again, as before the first wait; what differs is that state 6 has been visited
  // since. The refusal comes back as 3, like a cancel, but with error 58.
  EXPECT_EQ(PumpMessagesUntilStateChange(), 3);
  EXPECT_EQ(TWAIN_LastErrorCode(), 58);
  EXPECT_STREQ(TWAIN_LastErrorText(), "Failure: NoUI Wait in State 5 after State 6");
}

TEST_F(SessionTest, ParentFromAnotherThreadIsReported) {
  WriteProfile("a.profile", Profile("Flatbed", "Delivery = message"));
  ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
  TW_IDENTITY any{};
  ASSERT_EQ(CallSourceManager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &any), 1);
  HWND foreign = nullptr;
  // ResolveParentWindow(nullptr) gives the proxy window of the thread that calls it, so running it
  // on a second thread yields a window foreign to this one.
  std::thread([&] { foreign = ResolveParentWindow(nullptr); }).join();
  ASSERT_NE(foreign, ResolveParentWindow(nullptr));  // each thread has its own proxy
  TwainSession& s = ::Session();
  s.ui = TW_USERINTERFACE{0, 0, foreign};
  // The result is left unchecked on purpose of scope: this test covers the report in the log, not
  // whether the enable succeeds.
  CallSource(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &s.ui);
  std::string log = LogText();
  EXPECT_NE(log.find("NIMBREL function called with invalid window handle. Nimbrel:MSG_ENABLEDS with HWND from "
                     "another thread"),
            std::string::npos)
      << log;
}

// The owner waits in state 5 while the browser thread lists the sources;
// the source's transfer-ready comes through the TWAIN 2 callback from that
// other thread between listings, as a source's own thread would bring it.
// Every listing sees both sources and none undoes the transfer-ready.
TEST_F(SessionTest, ListingOnOneThreadWhileAnotherWaitsInStateFive) {
  // Both sources stay silent when enabled, so the one transfer-ready is the call made by the
  // browser thread, at a known point between the second and third listing.
  WriteProfile("a.profile", Profile("Alpha", "Delivery = thread\nOnEnable = nothing"));
  WriteProfile("b.profile", Profile("Beta", "Delivery = thread\nOnEnable = nothing"));
  OpenAndEnable();
  // Filled by the browser thread and read after the join, so it needs no lock.
  std::vector<int> names;
  // An ASSERT inside the lambda leaves just the lambda. A failed listing therefore adds no entry,
  // and the comparison with three entries at the end fails as well.
  auto list = [&] {
    ASSERT_EQ(TWAIN_GetSourceList(), 1);
    char name[34];
    int n = 0;
    while (TWAIN_GetNextSourceName(name, sizeof name)) ++n;
    names.push_back(n);
  };
  std::thread browser([&] {
    list();
    list();
    TW_IDENTITY origin{};
    std::strcpy(origin.ProductName, "Alpha");
    TwainEventCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr);
    list();
  });
  // From state 5: a transfer-ready that came before the wait began ends it.
  EXPECT_EQ(WaitForStateChange(SOURCE_ENABLED), 1);
  // Joined before the state is read, so the third listing, made after the transfer-ready, has
  // finished and would show here if it had changed the state.
  browser.join();
  EXPECT_EQ(TWAIN_State(), TRANSFER_READY);
  EXPECT_EQ(names, (std::vector<int>{2, 2, 2}));
}

}  // namespace
