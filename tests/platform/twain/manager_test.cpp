// The source manager library and the virtual scanner, called through
// DSM_Entry as an application would.
#include <windows.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <twain.h>

namespace {

// Loads the manager library at run time and checks its answers to TWAIN calls. Each test gets a
// fresh folder holding a copy of the scanner source and three profiles, and starts with the
// manager already open for one application. From there it opens a source by name, sends it calls,
// and closes it before the manager. Environment variables steer which source is chosen, so they
// are set before the call that depends on them. Outcomes are read from return codes, from
// condition codes and from a trace file in the same folder.
std::string BinaryDir() {
  const char* dir = std::getenv("TESSIVANE_BINARY_DIR");
  return dir ? dir : TESSIVANE_BINARY_DIR;
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/twain-dsm-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the folder's name can be taken
    // only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // A copy, not a link: a standard manager skips links in its sources folder.
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(BinaryDir() + "/lib/vscan.ds", root_ + "/vscan.ds", copied))
        << copied.message();
    setenv("TESSIVANE_TWAIN_SOURCES", root_.c_str(), 1);
    setenv("TESSIVANE_VSCAN_TRACE", (root_ + "/trace.txt").c_str(), 1);
    // Tests set some of these variables and leave them set. Clearing them here keeps one test's
    // choice of source from reaching the next when both run in one process.
    unsetenv("TESSIVANE_TWAIN_DEFAULT_SOURCE");
    unsetenv("TESSIVANE_TWAIN_USERSELECT");
    unsetenv("TESSIVANE_VSCAN_SOURCE");
    // The number at the front of the file name fixes the order of the profiles, which makes Alpha
    // the first and so the default.
    Write("1-alpha.profile", "[identity]\nProductName = Alpha\n");
    // The fault section makes the second MSG_GET of DAT_PENDINGXFERS fail with a paper jam, while
    // the first one still succeeds. This gives a test a source error at a known call.
    Write("2-beta.profile",
          "[identity]\nProductName = Beta\nProductFamily = Betas\nManufacturer = Maker\nVersion = 3.4\n"
          "SupportedGroups = DG_CONTROL | DG_IMAGE\n[device]\nPages = 2\n"
          "[fault]\nTriplet = DG_CONTROL DAT_PENDINGXFERS MSG_GET\nCall = 2\nRc = TWRC_FAILURE\n"
          "Cc = TWCC_PAPERJAM\n");
    // Apart from the name, this differs from Alpha's profile only by the Colour line, and that
    // line is enough to drop the whole profile.
    Write("3-broken.profile", "[identity]\nProductName = Broken\nColour = blue\n");
    module_ = dlopen((BinaryDir() + "/lib/libTWAIN_32.so").c_str(), RTLD_NOW);
    ASSERT_NE(module_, nullptr);
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(module_, "DSM_Entry"));
    ASSERT_NE(entry_, nullptr);
    // DF_APP2 declares a TWAIN 2 application. The manager answers in the same field by adding
    // DF_DSM2, so app_ is changed by the open call.
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    std::strcpy(app_.ProductName, "Tester");
    // A made-up window handle is enough for tests that wait for no window message. The event test
    // opens the manager again with a real window.
    HWND parent = reinterpret_cast<HWND>(1);
    ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  }

  // The manager is closed before its library is unloaded, since entry_ points into that library,
  // and the folder goes last. The result of the close is not checked, so a test may leave the
  // manager closed.
  void TearDown() override {
    Call(nullptr, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    dlclose(module_);
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  void Write(const std::string& file, const std::string& text) { std::ofstream(root_ + "/" + file) << text; }

  // The origin is always app_. A null dest addresses the manager itself, any other dest a source;
  // a test that needs another application calls entry_ directly.
  TW_UINT16 Call(pTW_IDENTITY dest, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, TW_UINT32 dg = DG_CONTROL) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }

  // The status starts zeroed and the return code is dropped, so a call that fills in nothing reads
  // as TWCC_SUCCESS.
  TW_UINT16 ManagerCondition() {
    TW_STATUS status{};
    Call(nullptr, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }

  // Any code other than TWRC_SUCCESS ends the walk, so a failure at the start gives an empty list,
  // just as having no sources does.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    TW_IDENTITY id{};
    for (TW_UINT16 rc = Call(nullptr, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
         rc = Call(nullptr, DAT_IDENTITY, MSG_GETNEXT, &id))
      names.push_back(id.ProductName);
    return names;
  }

  // A trace file that does not exist yet reads as an empty string, which lets a test poll for a
  // line before anything is written.
  std::string Trace() {
    std::ifstream in(root_ + "/trace.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  void* module_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  TW_IDENTITY app_{};
};

TEST_F(Manager, OpensForATwain2ApplicationAndListsEveryProfile) {
  TW_UINT32 appId = app_.Id;
  EXPECT_NE(appId, 0u);
  EXPECT_TRUE(app_.SupportedGroups & DF_DSM2);
  // The broken profile is left out; the others come in file-name order.
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Beta"}));
  TW_IDENTITY id{};
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Alpha");
  // The manager is already open here, so the variable is read when the default is asked for. The
  // lower-case name also shows that case is ignored.
  setenv("TESSIVANE_TWAIN_DEFAULT_SOURCE", "beta", 1);
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Beta");
  EXPECT_EQ(id.Version.MajorNum, 3);
  EXPECT_STREQ(id.ProductFamily, "Betas");
  setenv("TESSIVANE_TWAIN_USERSELECT", "", 1);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_CANCEL);
  // This variable answers in place of a selection dialog. It wins over the default, which is still
  // set to beta at this point.
  setenv("TESSIVANE_TWAIN_USERSELECT", "Alpha", 1);
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Alpha");
  // A second open of the manager is a sequence error.
  HWND parent = reinterpret_cast<HWND>(1);
  EXPECT_EQ(Call(nullptr, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR);
}

// A standard manager asks the library itself for its one source, with the
// application's identity as origin, and opens what it was told.
TEST_F(Manager, SourceLibraryAnnouncesOneIdentityByMsgGet) {
  void* ds = dlopen((root_ + "/vscan.ds").c_str(), RTLD_NOW);
  ASSERT_NE(ds, nullptr);
  auto entry = reinterpret_cast<DSENTRYPROC>(dlsym(ds, "DS_Entry"));
  ASSERT_NE(entry, nullptr);
  // The row with no setting must stay first: the loop sets the variable but never clears it, and
  // only SetUp guarantees that it starts unset.
  struct Case {
    const char* setting;
    TW_UINT16 rc;
    const char* name;
  } cases[] = {{nullptr, TWRC_SUCCESS, "Alpha"}, {"BETA", TWRC_SUCCESS, "Beta"}, {"Gamma", TWRC_FAILURE, ""}};
  for (const Case& k : cases) {
    if (k.setting) setenv("TESSIVANE_VSCAN_SOURCE", k.setting, 1);
    for (pTW_IDENTITY origin : {&app_, static_cast<pTW_IDENTITY>(nullptr)}) {
      // A new zeroed identity for each call, so that the refused Gamma case shows an empty name
      // and not the one from the call before.
      TW_IDENTITY id{};
      EXPECT_EQ(entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), k.rc) << k.name;
      EXPECT_STREQ(id.ProductName, k.name);
    }
  }
  setenv("TESSIVANE_VSCAN_SOURCE", "beta", 1);
  TW_IDENTITY source{};
  ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &source), TWRC_SUCCESS);
  // The test plays the manager's part and hands out the Id. Once the source is open, MSG_GET must
  // report this same 77.
  source.Id = 77;
  ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  TW_IDENTITY self{};
  ASSERT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_GET, &self), TWRC_SUCCESS);
  EXPECT_STREQ(self.ProductName, "Beta");
  EXPECT_EQ(self.Id, 77u);
  EXPECT_EQ(entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  unsetenv("TESSIVANE_VSCAN_SOURCE");
  dlclose(ds);
}

TEST_F(Manager, OpensByNameAndForwardsToTheSource) {
  TW_IDENTITY missing{};
  std::strcpy(missing.ProductName, "Gamma");
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &missing), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_NODS);
  TW_IDENTITY beta{};
  // Only the name is filled in. The open call finds the profile without regard to case, then
  // writes back its own spelling and an Id for later calls.
  std::strcpy(beta.ProductName, "BETA");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &beta), TWRC_SUCCESS);
  EXPECT_STREQ(beta.ProductName, "Beta");
  TW_UINT32 betaId = beta.Id;
  EXPECT_NE(betaId, 0u);
  // The manager keeps its own condition apart from the source's.
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(Call(&beta, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(Call(&beta, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);  // the profile's second call
  TW_STATUS status{};
  ASSERT_EQ(Call(&beta, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_PAPERJAM);
  EXPECT_EQ(ManagerCondition(), TWCC_SUCCESS);
  // A source must be disabled and closed in order.
  TW_USERINTERFACE ui{0, 0, nullptr};
  // Beta was opened but never enabled, so there is nothing to disable yet.
  EXPECT_EQ(Call(&beta, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
  ASSERT_EQ(Call(&beta, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
  EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);
  EXPECT_EQ(Call(nullptr, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_FAILURE);  // a source is still open
  TW_IDENTITY stranger{};
  // No open source has this Id, so the call reaches none and the error is the manager's own.
  stranger.Id = 9999;
  EXPECT_EQ(Call(&stranger, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_BADDEST);
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &beta), TWRC_SUCCESS);
  // Read after the close, so that the line for MSG_CLOSEDS is in it too.
  std::string trace = Trace();
  EXPECT_NE(trace.find("\"Tester\" -> \"Beta\" DG_CONTROL DAT_PENDINGXFERS MSG_GET Count=0 => TWRC_FAILURE "
                       "TWCC_PAPERJAM fault"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("\"Tester\" -> \"Beta\" DG_CONTROL DAT_IDENTITY MSG_CLOSEDS"), std::string::npos);
}

TEST_F(Manager, EntryPointHandsOutTheSharedGlobalMemory) {
  TW_ENTRYPOINT ep{};
  // The caller states the size of the structure before asking for it to be filled.
  ep.Size = sizeof ep;
  ASSERT_EQ(Call(nullptr, DAT_ENTRYPOINT, MSG_GET, &ep), TWRC_SUCCESS);
  TW_MEMREF entry = ep.DSM_Entry;  // packed: read by value
  EXPECT_EQ(entry, reinterpret_cast<TW_MEMREF>(entry_));
  DSM_MEMALLOCATE allocate = ep.DSM_MemAllocate;
  DSM_MEMLOCK lock = ep.DSM_MemLock;
  DSM_MEMUNLOCK unlock = ep.DSM_MemUnlock;
  DSM_MEMFREE release = ep.DSM_MemFree;
  // Other blocks may already be live in the process, so the test compares against this count and
  // not against zero.
  long before = Win32_GlobalLiveBlocks();
  TW_HANDLE h = allocate(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Win32_GlobalLiveBlocks(), before + 1);
  EXPECT_EQ(GlobalSize(h), 64u);  // a block of the process's global memory
  auto* p = static_cast<uint8_t*>(lock(h));
  EXPECT_EQ(p[63], 0);  // zero-filled
  unlock(h);
  release(h);
  EXPECT_EQ(Win32_GlobalLiveBlocks(), before);
}

// Without a callback a source's DAT_NULL is kept: a message to the
// application's parent window asks for its MSG_PROCESSEVENT, which answers
// the event once.
TEST_F(Manager, AnEventWithoutACallbackWaitsForTheNextProcessEvent) {
  // SetUp opened the manager with a made-up window. It is opened again with a real one, because
  // the source's event is announced by a message to that window.
  ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  HWND window = CreateWindowExA(0, "STATIC", "parent", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(Call(nullptr, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
  TW_IDENTITY alpha{};
  std::strcpy(alpha.ProductName, "Alpha");
  ASSERT_EQ(Call(nullptr, DAT_IDENTITY, MSG_OPENDS, &alpha), TWRC_SUCCESS);
  TW_USERINTERFACE ui{0, 0, window};
  ASSERT_EQ(Call(&alpha, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  // The source signals from its own thread; the message comes within a
  // generous deadline.
  MSG msg{};
  bool got = false;
  // Peeking with a short sleep keeps the wait bounded; a blocking read would hang the test if the
  // message never came.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !got && std::chrono::steady_clock::now() < deadline;) {
    got = PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(got);
  TW_EVENT event{&msg, MSG_NULL};
  EXPECT_EQ(Call(&alpha, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
  // The same message is passed a second time. It still counts as the source's, but the kept event
  // is used up, so the answer carries MSG_NULL.
  EXPECT_EQ(Call(&alpha, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_NULL);
  // The source's thread traces its call once the call returns, which may
  // come after the application has already taken the event.
  const std::string traced = "DG_CONTROL DAT_NULL MSG_XFERREADY via=thread => TWRC_SUCCESS";
  bool seen = false;
  // The trace is searched before the clock is checked, so a line that is already there is found
  // without any wait.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !(seen = Trace().find(traced) != std::string::npos) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen) << Trace();
  TW_PENDINGXFERS pending{};
  // The source is wound down step by step: pending transfers are dropped, then it is disabled,
  // then closed. Each step needs the one before it.
  EXPECT_EQ(Call(&alpha, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(Call(&alpha, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DAT_IDENTITY, MSG_CLOSEDS, &alpha), TWRC_SUCCESS);
  DestroyWindow(window);
}

TEST_F(Manager, Twain1ApplicationsGetNoTwain2Answer) {
  TW_IDENTITY old{};
  std::strcpy(old.ProductName, "Old");
  // Without DF_APP2 this identity stands for a TWAIN 1 application, and the manager must not add
  // DF_DSM2 to it.
  old.SupportedGroups = DG_CONTROL | DG_IMAGE;
  HWND parent = reinterpret_cast<HWND>(1);
  // app_ is still open from SetUp, so the manager now serves two applications at once and has to
  // give them different Ids.
  ASSERT_EQ(entry_(&old, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  EXPECT_FALSE(old.SupportedGroups & DF_DSM2);
  TW_UINT32 oldId = old.Id, appId = app_.Id;
  EXPECT_NE(oldId, appId);
  EXPECT_EQ(entry_(&old, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  // An application that never opened the manager is refused.
  TW_IDENTITY unknown{};
  unknown.Id = 4242;
  TW_IDENTITY id{};
  EXPECT_EQ(entry_(&unknown, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
}

}  // namespace
