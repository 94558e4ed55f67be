// Multipage batches through the real manager and the virtual scanner: the
// callbacks, blank discards, the scan-another-page question, cancels, device
// conditions and the sources that ask to close in mid-batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "scanlib/dib/dib_api.h"
#include "scanlib/twain/acquire_multipage.h"
#include "scanlib/twain/capabilities.h"
#include "scanlib/twain/sources.h"
#include "scanlib/twain/transfer.h"
#include "twain_fixture.h"
#include "win32_platform.h"

namespace {

using twaintest::TwainBench;

// Serves both as the running counts and as the expected ones. A row such as {1, 8, 1} sets the
// three counts and leaves firstAnswer at 0.
struct Calls {
  int first = 0, pages = 0, done = 0;
  int firstAnswer = 0;
};

// Any answer but 0 stops the batch before the first page is delivered and becomes its result, as
// the case with 7 shows.
int OnFirst(void* user) {
  auto* c = static_cast<Calls*>(user);
  ++c->first;
  return c->firstAnswer;
}

// The callback owns the bitmap it is given. Not freeing it here would fail the DibsInUse checks
// after each batch.
int OnPage(HDIB hdib, void* user) {
  ++static_cast<Calls*>(user)->pages;
  DIB_Free(hdib);
  return 0;
}

int OnDone(void* user) {
  ++static_cast<Calls*>(user)->done;
  return 0;
}

struct BatchCase {
  const char* name;
  std::string profile;           // identity, device, events and page sections
  std::deque<int> answers;       // to the scan-another-page question; then "No"
  int firstAnswer;
  int result;
  Calls expected;
  int error;                     // left after the batch
  const char* logLine;           // a line the batch logs
};

// Holds the settings and the bitmap count around each test. The settings are process-wide, so what
// SetUp and the tests change is put back in TearDown.
class MultipageTest : public TwainBench {
 protected:
  void SetUp() override {
    TwainBench::SetUp();
    TWAIN_SetHideUI(1);
    live_ = DibsInUse();
    // Runs after the base SetUp, which provides root_. The gradient and the black rectangle give
    // the page content, so blank detection keeps it; the test needs the convert program at this
    // path.
    std::string cmd = "/usr/bin/convert -size 200x150 gradient:'#ffe0a0'-'#206040' -fill black "
                      "-draw 'rectangle 10,12 70,50' -colorspace Gray -type Grayscale BMP3:" + root_ + "/page.bmp";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    // The responder set by Run refers to that function's locals, so it is removed before anything
    // else can raise a message box.
    Win32_SetMessageBoxResponder(nullptr);
    TWAIN_SetHideUI(0);
    TWAIN_SetBlankPageMode(0);
    TwainBench::TearDown();
    // Checked after the base teardown, when the session can no longer be holding a bitmap.
    EXPECT_EQ(DibsInUse(), live_);
  }

  // Page sections: "p" a page with content, "b" a blank page, "j" a paper jam.
  std::string Pages(const std::string& kinds) {
    // Sections are numbered from 1 in the order of the letters: "pj" gives page 1 with the image
    // and page 2 as an empty 200 by 150 page with the jam condition.
    std::string out;
    for (size_t i = 0; i < kinds.size(); ++i) {
      out += "[page " + std::to_string(i + 1) + "]\n";
      if (kinds[i] == 'p') out += "Image = " + root_ + "/page.bmp\n";
      else out += "Width = 200\nHeight = 150\nBits = 8\n";
      if (kinds[i] == 'j') out += "Condition = TWCC_PAPERJAM\n";
    }
    return out;
  }

  // Runs one batch with scripted answers. The caller gets the batch's result, the callback counts
  // and the number of questions asked.
  int Run(const BatchCase& c, Calls& calls, int& prompts) {
    WriteProfile("batch.profile", c.profile);
    // A copy, because the responder uses up the queue while the case itself stays const.
    std::deque<int> answers = c.answers;
    prompts = 0;
    Win32_SetMessageBoxResponder([&](const MessageBoxRequest&) {
      ++prompts;
      // Once the script is used up the answer is No, so a batch that asks more often than expected
      // still ends.
      if (answers.empty()) return IDNO;
      int a = answers.front();
      answers.pop_front();
      return a;
    });
    calls.firstAnswer = c.firstAnswer;
    std::atomic<bool> finished{false};
    // Guards against a batch that never ends: after 1000 waits of 10 ms, about 10 seconds, it asks
    // for a cancel. The flag is atomic because two threads use it.
    std::thread watchdog([&] {
      for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!finished) TWAIN_AsynchronousCancel(1);
    });
    int result = AcquireMultipage(nullptr, OnFirst, OnPage, OnDone, &calls);
    finished = true;
    // The thread refers to the local flag, so it has to finish before this function returns.
    watchdog.join();
    return result;
  }

  LONG live_ = 0;
};

// Ends with an open [events] header, so whatever a case appends first is read as event keys until
// it starts another section. The extra text lands in the identity section.
std::string Identity(const std::string& name, const std::string& extra = "") {
  return "[identity]\nProductName = " + name + "\n" + extra + "[events]\n";
}

TEST_F(MultipageTest, BatchesEndAsTheirSourcesAndCallbacksSay) {
  TWAIN_SetBlankPageMode(1);
  // In the first row ten sides, two of them blank, give 8 page calls. A flatbed with Yes then No
  // scans two pages, as the question follows each page. A cancel before any page gives -10 and no
  // callbacks, but after two pages the batch counts as finished and gives 0. A jam gives -1, yet
  // the done callback still runs for the two pages delivered.
  const BatchCase cases[] = {
      {"duplex feeder, 5 sheets, 2 blank backs",
       Identity("Duplex Feeder") + "[device]\nFeeder = 1\nDuplex = 1\n" + Pages("pppbpppbpp"),
       {}, 0, 0, {1, 8, 1}, 0, "Acquired & Processed: 8  BlankDiscards: 2"},
      {"first-page callback stops", Identity("Stop Feeder") + "[device]\nFeeder = 1\n" + Pages("ppp"),
       {}, 7, 7, {1, 0, 0}, 0, "AcquireMultipage => 7"},
      {"flatbed, No after page 2", Identity("Flatbed") + "[device]\nPages = 1\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "Prompt for next page => IDNO"},
      {"cancel before any page", Identity("Cancel Early") + "Delivery = message\nOnEnable = closereq\n" + Pages("pp"),
       {}, 0, -10, {0, 0, 0}, 19, "AcquireMultipage => -10"},
      {"cancel after two pages", Identity("Cancel Late") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("pp"),
       {}, 0, 0, {1, 2, 1}, 0, "device disabled, stop scanning"},
      {"paper jam in mid-batch", Identity("Jam Feeder") + "[device]\nFeeder = 1\n" + Pages("ppjp"),
       {}, 0, -1, {1, 2, 1}, 76, "AcquireMultipage => -1"},
      // Sources that ask to close after each page: the listed ones go on.
      {"Lexmark 1200 goes on", Identity("Lexmark 1200 Series") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "#Hack[Lexmark 1200 Series] ignore CLOSEDSREQ"},
      {"Lexmark 8300 goes on", Identity("Lexmark 8300 Series") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "#Hack[Lexmark 8300 Series] ignore CLOSEDSREQ"},
      {"HP flatbed goes on", Identity("ScanJet Flat", "Manufacturer = Hewlett-Packard\n") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDYES, IDNO}, 0, 0, {1, 3, 1}, 0, "#Hack[HP] not feeder, no UI: ignore CLOSEDSREQ"},
      {"other sources stop", Identity("Plain Flatbed") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 1, 1}, 0, "device disabled, stop scanning"},
      {"WIA flatbed asks", Identity("WIA-Flat") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "#Hack[WIA]"},
      // A request to close after a pass that had none ends the batch, even
      // from a source whose requests are otherwise ignored.
      {"Lexmark feeder stops at a late request", Identity("Lexmark 1200 Series") + "Delivery = message\nAfterLastPage = closereq\n[device]\nFeeder = 1\n" + Pages("pp"),
       {}, 0, 0, {1, 2, 1}, 0, "device disabled, stop scanning"},
      // A source that tells only through the TWAIN 2 callback: the batch's
      // own opening registers it.
      {"callback-only feeder", Identity("Callback Feeder") + "Delivery = callbackonly\n[device]\nFeeder = 1\n" + Pages("pp"),
       {}, 0, 0, {1, 2, 1}, 0, "Infer: Feeder empty"},
      // Its transfer-ready comes before MSG_ENABLEDS returns.
      {"feeder ready inside the enable", Identity("Eager Feeder") + "Delivery = inline\n[device]\nFeeder = 1\n" + Pages("pp"),
       {}, 0, 0, {1, 2, 1}, 0, "during MSG_ENABLEDS, kept."},
      {"HP feeder stops", Identity("ScanJet Feeder", "Manufacturer = Hewlett-Packard\n") + "Delivery = message\nAfterLastPage = closereq\n[device]\nFeeder = 1\n" + Pages("pp"),
       {}, 0, 0, {1, 2, 1}, 0, "device disabled, stop scanning"},
      {"TravelScan goes on", Identity("TravelScan 460", "ProductFamily = TravelScan\n") + "Delivery = message\nAfterLastPage = closereq\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "#Hack[TravelScan] got a page, ignore CLOSEDSREQ"},
      {"TravelScan feeder as a flatbed", Identity("TravelScan 660", "ProductFamily = TravelScan\n") + "[device]\nFeeder = 1\nPages = 1\n" + Pages("p"),
       {IDYES, IDNO}, 0, 0, {1, 2, 1}, 0, "#Hack[TravelScan] treat like flatbed"},
      {"plain feeder runs empty", Identity("Plain Feeder") + "[device]\nFeeder = 1\nPages = 1\n" + Pages("p"),
       {IDYES}, 0, 0, {1, 1, 1}, 0, "Infer: Feeder empty"},
      // Feeders without paper that say so, as drivers do.
      {"empty feeder refuses the enable", Identity("Empty Feeder") + "[device]\nFeeder = 1\nPages = 0\nEmptyFeeder = enable\n",
       {}, 0, -1, {0, 0, 0}, 5, "AcquireMultipage => -1"},
      {"empty feeder fails its transfer", Identity("Jammed Feeder") + "[device]\nFeeder = 1\nPages = 0\nEmptyFeeder = transfer\n"
       "EmptyFeederCc = TWCC_PAPERJAM\n", {}, 0, -1, {0, 0, 0}, 76, "AcquireMultipage => -1"},
      {"HP 8200 is closed and opened again", Identity("hp scanjet 8200 series TWAIN") + "[device]\nPages = 1\n" + Pages("p"),
       {IDYES, IDYES, IDNO}, 0, 0, {1, 3, 1}, 0, "#Hack[HP/non-ADF] force device closed, then re-open."},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each case, so that no case depends on what the one before it left behind.
    TWAIN_SetHideUI(1);
    TWAIN_SetBlankPageMode(1);
    Calls calls;
    int prompts = 0;
    EXPECT_EQ(Run(c, calls, prompts), c.result);
    EXPECT_EQ(calls.first, c.expected.first);
    EXPECT_EQ(calls.pages, c.expected.pages);
    EXPECT_EQ(calls.done, c.expected.done);
    // Read before TWAIN_Shutdown, so the code is the one the batch itself left.
    EXPECT_EQ(TWAIN_LastErrorCode(), c.error);
    EXPECT_NE(LogText().find(c.logLine), std::string::npos);
    EXPECT_EQ(DibsInUse(), live_);
    // Naming a case in this environment variable prints its log, which is deleted a few lines
    // further on.
    if (std::getenv("SHOW_BATCH_LOG") && std::string(c.name) == std::getenv("SHOW_BATCH_LOG")) std::fputs(LogText().c_str(), stderr);
    TWAIN_Shutdown();
    // The log is closed, deleted and started again, so a line from an earlier case cannot satisfy
    // the search of the next one.
    TWAIN_LogFile(0);
    std::remove(LogTarget());
    TWAIN_LogFile(2);
  }
}

// The batch opens whatever is not yet open and, when the enable fails, has to undo just that. From
// PRESESSION it closes both source and manager; from DSM_OPEN it leaves the manager open.
TEST_F(MultipageTest, AFailedEnableStepsBackToTheStateTheBatchBeganIn) {
  WriteProfile("batch.profile", Identity("Empty Feeder") + "[device]\nFeeder = 1\nPages = 0\nEmptyFeeder = enable\n");
  const struct {
    int start;
    bool multiTransfer;  // the caller's own setting; off closes the source afterwards
    int end;
  } cases[] = {{PRESESSION, false, PRESESSION}, {DSM_OPEN, false, DSM_OPEN}, {SOURCE_OPEN, true, SOURCE_OPEN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    TWAIN_SetHideUI(1);
    // The states are climbed in order, since a source can only be opened under an open manager.
    // For PRESESSION neither step runs and the batch starts from nothing.
    if (c.start >= DSM_OPEN) {
      ASSERT_EQ(TWAIN_OpenSourceManager(nullptr), 1);
    }
    if (c.start >= SOURCE_OPEN) {
      ASSERT_EQ(TWAIN_OpenSource(""), 1);
    }
    ASSERT_EQ(TWAIN_State(), c.start);
    TWAIN_SetMultiTransfer(c.multiTransfer ? 1 : 0);
    Calls calls;
    EXPECT_EQ(AcquireMultipage(nullptr, OnFirst, OnPage, OnDone, &calls), -1);
    EXPECT_EQ(TWAIN_State(), c.end);
    // Put back before the next row, which sets its own value, and for the tests that follow.
    TWAIN_SetMultiTransfer(0);
    TWAIN_Shutdown();
  }
}

// The three lists run in parallel: entry i of each describes the page delivered as number i.
struct Tracked {
  std::vector<int> sides, sheets;
  std::vector<std::string> endorsed;
};

// The tracked values describe the latest page, so they are read inside the callback; after the
// batch only those of the last page would be left.
int TrackPage(HDIB hdib, void* user) {
  auto* t = static_cast<Tracked*>(user);
  t->sides.push_back(TWAIN_LastPageSide());
  t->sheets.push_back(TWAIN_LastSheetNumber());
  const char* text = TWAIN_EndorsedText();
  // The pointer may be null when a page has no text. Storing a std::string keeps a copy that later
  // pages cannot change.
  t->endorsed.push_back(text ? text : "");
  DIB_Free(hdib);
  return 0;
}

// Side 1 is a front and 0 a back, and sheets count from 0. With sides 1, 2, 2, 1 from the source,
// the second back in a row cannot belong to sheet 0, so it opens sheet 1 and the next front opens
// sheet 2. A paper count of 7 means sheet 6. Page number 4 on a back means sheet 1, as pages 1 and
// 2 fill sheet 0.
TEST_F(MultipageTest, SidesAndSheetsAreTrackedFromTheSource) {
  // Each page's extended image information, or none: "-" leaves the page
  // without any.
  const struct {
    const char* name;
    bool duplex;
    std::vector<std::string> info;
    std::vector<int> sides, sheets;
    const char* logLine;
  } cases[] = {
      {"duplex without side information", true, {"-", "-", "-", "-"}, {1, 0, 1, 0}, {0, 0, 1, 1}, "Last Image Tracking:"},
      {"a front missing from a duplex sheet", true,
       {"TWEI_PAGESIDE = 1", "TWEI_PAGESIDE = 2", "TWEI_PAGESIDE = 2", "TWEI_PAGESIDE = 1"}, {1, 0, 0, 1}, {0, 0, 1, 2},
       "infer skipped front, new sheet."},
      {"camera names and a paper count", false,
       {"TWEI_CAMERA = Front camera", "TWEI_CAMERA = Rear\nTWEI_ENDORSEDTEXT = 0002-A", "TWEI_CAMERA = top\nTWEI_PAPERCOUNT = 7"},
       {1, 0, 1}, {0, 1, 6},
       "TWEI_PAPERCOUNT => 7"},
      {"back pages numbered past a missing sheet", true,
       {"TWEI_PAGESIDE = 1\nTWEI_PAGENUMBER = 1", "TWEI_PAGESIDE = 2\nTWEI_PAGENUMBER = 4"}, {1, 0}, {0, 1},
       "infer new sheet from PageNo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string profile = Identity("Tracking Feeder") + "[device]\nFeeder = 1\nDuplex = " + (c.duplex ? "1" : "0") + "\n";
    for (size_t i = 0; i < c.info.size(); ++i) {
      profile += "[page " + std::to_string(i + 1) + "]\nImage = " + root_ + "/page.bmp\n";
      // The lines go under the page's own section, so they answer for that page alone.
      if (c.info[i] != "-") profile += c.info[i] + "\n";
    }
    WriteProfile("batch.profile", profile);
    TWAIN_SetHideUI(1);
    // Duplex is set on both sides, in the device's profile and in the request, and in the simplex
    // row it is off in both, so each page there is a sheet of its own.
    TWAIN_EnableDuplex(c.duplex ? 1 : 0);
    // Has to be on before the batch starts, as the values are gathered page by page.
    TWAIN_TrackLastImageInfo(1);
    Tracked tracked;
    // The first-page and done callbacks are optional; null simply leaves them out.
    EXPECT_EQ(AcquireMultipage(nullptr, nullptr, TrackPage, nullptr, &tracked), 0);
    EXPECT_EQ(tracked.sides, c.sides);
    EXPECT_EQ(tracked.sheets, c.sheets);
    // The endorser's text belongs to the page it was printed on.
    if (std::string(c.name) == "camera names and a paper count") {
      // The third page has no text of its own, so the empty entry shows that the second page's
      // text was not carried over.
      EXPECT_EQ(tracked.endorsed, (std::vector<std::string>{"", "0002-A", ""}));
    }
    EXPECT_NE(LogText().find(c.logLine), std::string::npos);
    TWAIN_TrackLastImageInfo(0);
    TWAIN_Shutdown();
  }
}

TEST_F(MultipageTest, OnlyAnExplicitYesScansAnotherPage) {
  // With nobody to answer, the box's default button (Yes by default) would
  // answer; a box that fails answers 0. Neither may keep a flatbed loop going.
  Win32_SetMessageBoxResponder(nullptr);
  EXPECT_EQ(ScanAnotherPagePrompt(nullptr), 0);
  for (int answer : {0, IDNO, IDCANCEL}) {
    Win32_SetMessageBoxResponder([answer](const MessageBoxRequest& r) {
      // The low four bits of the type select the buttons; the icon and the default button use
      // higher bits, so they are masked off before comparing.
      EXPECT_EQ(r.type & 0xF, static_cast<UINT>(MB_YESNO));
      return answer;
    });
    EXPECT_EQ(ScanAnotherPagePrompt(nullptr), 0) << answer;
  }
  std::string asked;
  Win32_SetMessageBoxResponder([&](const MessageBoxRequest& r) {
    asked = r.text;
    return IDYES;
  });
  // The text is shown as it is and never used as a format string. Otherwise %s and %n would reach
  // for arguments that were not passed.
  TWAIN_SetScanAnotherPagePrompt("%s%n more?");
  EXPECT_EQ(ScanAnotherPagePrompt(nullptr), 1);
  EXPECT_EQ(asked, "%s%n more?");
  TWAIN_SetScanAnotherPagePrompt("");
}

}  // namespace
