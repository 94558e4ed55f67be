// The scan object over the real source manager and the virtual scanner: its
// setters' checks, the object without a background thread, abort and the
// queue, the settings handed to the scanner (its call trace), page
// post-processing without the engine, and the pending count of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "plugin/ImageAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/barcode/barcode_engine.h"
#include "scanlib/dib/dib.h"
#include "scanlib/dib/dib_api.h"
#include "plugin/root_fixture.h"
#include "scanlib/twain/twain_fixture.h"

namespace {

using plugintest::FakeHost;

// A page function that records its calls and may act on them.
class Listener : public plugintest::Listener {
 public:
  using plugintest::Listener::Listener;
  // The base listener records the call before the hook runs, so a hook that looks at the recorded
  // calls finds its own call already there. The plug-in gets an empty variant back whatever the
  // hook does.
  FB::variant Invoke(const std::string& name, const FB::VariantList& args) override {
    plugintest::Listener::Invoke(name, args);
    if (onCall) onCall(args);
    return {};
  }
  // Empty unless a test sets it, and then skipped. It runs wherever the host delivers the call,
  // which in these tests is inside host_->drain().
  std::function<void(const FB::VariantList&)> onCall;
};

// Ties a root object to a fake browser whose queue is worked off only when the test calls
// host_->drain(). The background thread merely queues its page events, so a test waiting for one
// has to keep draining; sleeping alone would leave every listener's calls empty. What the scan did
// is checked from three sides: the listeners' calls, the library's log and the virtual scanner's
// call trace.
class ScanObject : public twaintest::TwainBench {
 protected:
  // The error is cleared so that one left by an earlier test does not count here. The host has to
  // exist before MakeRoot, which hands it to the root and to the listeners.
  void SetUp() override {
    TwainBench::SetUp();
    TWAIN_ClearError();
    host_ = std::make_shared<FakeHost>();
    MakeRoot();
  }
  // The root goes first, while the host can still drain what it queued. The thread starter is
  // static in ScanAPI, so a replacement such as NoThread would carry over into later tests if it
  // were not reset here.
  void TearDown() override {
    DropRoot();
    host_->shutdown();
    ScanAPI::SetThreadStarter(nullptr);
    TwainBench::TearDown();
  }
  // May be called again after DropRoot: the new root starts with default properties, and its four
  // new listeners start with no recorded calls.
  void MakeRoot() {
    api_ = std::make_shared<TessivaneAPI>(std::weak_ptr<Tessivane>(), host_);
    scan_ = api_->GetScan();
    // Walks over the addresses of the four members, so the assignment replaces the members
    // themselves and not copies.
    for (auto* l : {&images_, &done_, &failed_, &errors_}) *l = std::make_shared<Listener>(host_);
    api_->registerEventMethod("onimageacquired", images_);
    api_->registerEventMethod("onacquiredone", done_);
    api_->registerEventMethod("onacquirefailed", failed_);
    api_->registerEventMethod("onscanerror", errors_);
    // The page takes every page at once.
    images_->onCall = [](const FB::VariantList& a) {
      // Argument 1 of the event is the image. Reading its width is the touch that takes it off the
      // pending count, as APendingCountBelongsToItsRun shows.
      auto image = std::dynamic_pointer_cast<ImageAPI>(a.at(1).cast<FB::JSAPIPtr>());
      image->get_Width();
    };
  }
  // Both references are released before the drain, so calls the old root left in the queue are
  // worked off before MakeRoot builds the next one.
  void DropRoot() {
    scan_.reset();
    api_.reset();
    host_->drain();
  }
  // Set and Get go by property name, the way a page script reaches the object, so the name lookup
  // and the variant conversion are tested too.
  void Set(const std::string& name, const FB::variant& value) { scan_->SetProperty(name, value); }
  FB::variant Get(const std::string& name) { return scan_->GetProperty(name); }

  // Runs the browser's side until the scan ends (at most 20 s).
  void RunUntilEnd() {
    // Ends on the first "onacquiredone" or "onacquirefailed". Running out of rounds (4000 x 5 ms)
    // is not reported here, so the caller has to check done_ itself.
    for (int i = 0; i < 4000 && done_->calls.empty() && failed_->calls.empty(); ++i) {
      host_->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Delivers what was queued behind the closing event.
    host_->drain();
  }

  // The scan errors logged since the last call, as "code 'text'".
  std::vector<std::string> ScanErrors() {
    std::vector<std::string> out;
    auto lines = LogLinesStartingWith("!Event: ScanError(");
    // The prefix is 18 characters long, so substr(18) leaves the arguments and the closing
    // bracket, for example "57, 'PixelType')". That is why the expected texts end in a bracket
    // without an opening one.
    for (size_t i = seenErrors_; i < lines.size(); ++i) out.push_back(lines[i].substr(18));
    // The log keeps growing, so the total is remembered and the next call begins behind it.
    // Calling ScanErrors() and ignoring the result therefore discards the errors so far.
    seenErrors_ = lines.size();
    return out;
  }

  // What the scanner was set to, "CAP=value" in call order; the transfer
  // mechanism and units the library always sets are left out.
  std::vector<std::string> CapabilitySets() {
    std::vector<std::string> out;
    std::stringstream in(Trace());
    for (std::string line; std::getline(in, line);) {
      if (line.find("DAT_CAPABILITY MSG_SET") == std::string::npos) continue;
      size_t cap = line.find("Cap="), value = line.find("Value=");
      if (cap == std::string::npos || value == std::string::npos) continue;
      // Takes the text between "Cap=" and the next space. In "Cap=ICAP_UNITS Value=1", with cap at
      // 0 and the space at 14, that is 14 - 0 - 4 = 10 characters: "ICAP_UNITS".
      std::string name = line.substr(cap + 4, line.find(' ', cap) - cap - 4);
      // When the value ends the line, find() gives npos and the length becomes huge; substr then
      // cuts it to the rest of the line, so the value is still whole.
      std::string v = line.substr(value + 6, line.find(' ', value) - value - 6);
      if (name == "ICAP_XFERMECH" || name == "ICAP_UNITS") continue;
      out.push_back(name + "=" + v);
    }
    return out;
  }

  // How many lines of the scanner's call trace hold the text.
  int TraceCount(const std::string& text) {
    std::stringstream in(Trace());
    int n = 0;
    // Adds 1 for a line that holds the text, however often it occurs in that line.
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<TessivaneAPI> api_;
  // The root's own scan object, kept here for the tests; DropRoot has to release it along with the
  // root.
  std::shared_ptr<ScanAPI> scan_;
  std::shared_ptr<Listener> images_, done_, failed_, errors_;
  // How many ScanError lines of the log earlier ScanErrors() calls have already returned.
  size_t seenErrors_ = 0;
};

// The cases share one object and build on each other: a refused value must leave the last accepted
// one. ResultPixelType takes -2, then refuses -3 and 4, and still answers -2 both times.
TEST_F(ScanObject, SettersCheckTheirValues) {
  struct Case {
    const char* property;
    FB::variant value;
    FB::variant stored;  // what the getter answers afterwards
    std::vector<std::string> errors;
  } cases[] = {
      {"PixelType", 4, -1, {"57, 'PixelType')"}},
      {"PixelType", -2, -1, {"57, 'PixelType')"}},
      {"PixelType", 3, 3, {}},
      {"ResultPixelType", -2, -2, {}},
      {"ResultPixelType", -3, -2, {"57, 'ResultPixelType')"}},
      {"ResultPixelType", 4, -2, {"57, 'ResultPixelType')"}},
      {"DPI", 300.5, 300.5, {}},
      {"OzmtSettings", "_DoSkewCorrectionAlt_", "read-only", {}},
      // Page text outside the allow-list (an unknown tag, a file, dump
      // output) never reaches the engine.
      {"OzmtSettings", "_DoDeskew_", "read-only", {"57, 'OzmtSettings')"}},
      {"OzmtSettings", "_LoadSetting_<PropertyName=\"a\"/../../evil.ini>", "read-only", {"57, 'OzmtSettings')"}},
      {"OzmtSettings", "_LoadSetting_<PropertyName=\"CDumpImg.dump_src_images\" Value=\"1\"/>", "read-only",
       {"57, 'OzmtSettings')"}},
      {"OzmtSettings", "_SaveBackImage_</tmp/x.bmp", "read-only", {"57, 'OzmtSettings')"}},
      {"OzmtSettings", "_LoadSetting_<PropertyName=\"CODMEL.GXN_Timing_To_File.Bool\" Value=\"1\"/>", "read-only",
       {"57, 'OzmtSettings')"}},
      {"OzmtSettings", "_LoadSetting_/home/user/settings.xml", "read-only", {"57, 'OzmtSettings')"}},
  };
  for (const Case& c : cases) {
    Set(c.property, c.value);
    // Both sides are compared as text, so that numbers, fractions and the fixed answer "read-only"
    // fit one table.
    EXPECT_EQ(Get(c.property).convert_cast<std::string>(), c.stored.convert_cast<std::string>()) << c.property;
    EXPECT_EQ(ScanErrors(), c.errors) << c.property;
  }
  // The getter does not reveal the engine settings, so the stored text is read from Settings().
  // After all the refused texts it must still be the one accepted first.
  EXPECT_EQ(scan_->Settings().ozmtSettings, "_DoSkewCorrectionAlt_");
}

// Each assignment starts from the defaults and does not add to the one before: count is 5 in the
// second case and -1 again in the third. A missing symbology key selects all 18 bits of 0x3ffff,
// while an empty list selects none. The checksums flag is a bit of its own, 0x10000000, which
// gives 0x1003ffff with the default types. Of two unknown keys just one, alpha, is reported.
TEST_F(ScanObject, BarcodesObjectSetsCountAndSymbologies) {
  struct Case {
    const char* name;
    FB::VariantMap value;
    int count;
    uint32_t types;
    std::vector<std::string> errors;
  } cases[] = {
      {"empty", {}, -1, 0x3ffff, {}},
      {"count", {{"count", 5}}, 5, 0x3ffff, {}},
      {"known in another case and unknown",
       {{"symbology", FB::VariantList{"code 39", "Bogus"}}},
       -1,
       kSymCode39,
       {"58, 'Unrecognized barcode symbology 'Bogus'')"}},
      {"an unnamed bit is no name", {{"symbology", FB::VariantList{"0x40000"}}}, -1, 0,
       {"58, 'Unrecognized barcode symbology '0x40000'')"}},
      {"empty list", {{"symbology", FB::VariantList{}}}, -1, 0, {}},
      {"checksums", {{"checksums", true}}, -1, 0x1003ffff, {}},
      {"two unknown keys", {{"zeta", 1}, {"alpha", 2}}, -1, 0x3ffff, {"58, 'unknown Scan.Barcodes property: alpha')"}},
      {"a count that is no number", {{"count", "many"}}, -1, 0x3ffff, {"58, 'Scan.Barcodes.count - invalid')"}},
      // A refused list selects nothing; the other keys still apply.
      {"a symbology that is no list",
       {{"symbology", "Code 39"}, {"checksums", true}},
       -1,
       0x10000000,
       {"58, 'Scan.Barcodes.symbology - invalid')"}},
  };
  for (const Case& c : cases) {
    Set("Barcodes", c.value);
    FB::VariantMap got = Get("Barcodes").cast<FB::VariantMap>();
    // The getter answers the count alone, so the symbology bits have to be checked through
    // Settings().
    EXPECT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got["count"].convert_cast<int>(), c.count) << c.name;
    EXPECT_EQ(scan_->Settings().barcodeTypes, c.types) << c.name;
    EXPECT_EQ(ScanErrors(), c.errors) << c.name;
  }
}

// A refused part leaves its fields at their defaults: width 0 gives a thumbnail of 0 x 0, not the
// 200 x 150 of the case before. The format is itself counted among the options, hence 1 for a
// format alone and 2 with jpegCompression. An unknown key is reported but does not stop the good
// one beside it.
TEST_F(ScanObject, DeliverablesObjectSetsThumbnailAndLocalFile) {
  struct Case {
    const char* name;
    FB::VariantMap value;
    int width, height;
    std::string format;
    size_t options;
    std::vector<std::string> errors;
  } cases[] = {
      {"thumbnail", {{"thumbnail", FB::VariantMap{{"width", 200}, {"height", 150}}}}, 200, 150, "", 0, {}},
      {"thumbnail of width 0",
       {{"thumbnail", FB::VariantMap{{"width", 0}, {"height", 100}}}},
       0, 0, "", 0,
       {"58, 'Scan.Deliverables.thumbnail - invalid')"}},
      {"local file with an option",
       {{"localFile", FB::VariantMap{{"format", "tif"}, {"jpegCompression", 1}}}},
       0, 0, "tif", 2, {}},
      // A format is text of any length.
      {"four-letter format", {{"localFile", FB::VariantMap{{"format", "tiff"}}}}, 0, 0, "tiff", 1, {}},
      {"local file without a format", {{"localFile", FB::VariantMap{{"quality", 80}}}}, 0, 0, "", 0,
       {"58, 'Scan.Deliverables.localFile - invalid')"}},
      {"unknown key and a good one",
       {{"other", 1}, {"thumbnail", FB::VariantMap{{"width", 64}, {"height", 64}}}},
       64, 64, "", 0,
       {"58, 'Scan.Deliverables.other - invalid')"}},
  };
  for (const Case& c : cases) {
    Set("Deliverables", c.value);
    ScanSettings s = scan_->Settings();
    EXPECT_EQ(s.thumbWidth, c.width) << c.name;
    EXPECT_EQ(s.thumbHeight, c.height) << c.name;
    EXPECT_EQ(s.localFileFormat, c.format) << c.name;
    EXPECT_EQ(s.localFileOptions.size(), c.options) << c.name;
    EXPECT_EQ(ScanErrors(), c.errors) << c.name;
    // The getter answers an empty object even after an accepted value, which is why the checks
    // above use Settings().
    EXPECT_TRUE(Get("Deliverables").cast<FB::VariantMap>().empty());
  }
}

// Takes the place of CreateThread and fails the way it does: a null handle, with the reason in the
// last error.
HANDLE NoThread(LPTHREAD_START_ROUTINE, void*, DWORD*) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// The starter has to be replaced before MakeRoot, because the scan object tries to start its
// thread while the root is being made; the error is already logged when MakeRoot returns.
TEST_F(ScanObject, WithoutItsThreadEveryRequestFailsAndCallbacksAreAnswered) {
  DropRoot();
  // Called only to skip whatever was logged before this point.
  ScanErrors();
  ScanAPI::SetThreadStarter(&NoThread);
  MakeRoot();
  EXPECT_EQ(ScanErrors(), std::vector<std::string>{"58, 'CreateThread failed')"});
  EXPECT_FALSE(scan_->HasThread());
  // Start only returns false: the list of errors below holds one entry for each of the other three
  // requests and none for Start.
  EXPECT_FALSE(scan_->Start());
  EXPECT_FALSE(scan_->ImportFiles());
  auto settings = std::make_shared<Listener>(host_), values = std::make_shared<Listener>(host_);
  scan_->ShowSettingsDialog(settings);
  scan_->GetSupportedValues(values);
  EXPECT_EQ(ScanErrors(), (std::vector<std::string>{"58, 'ImportFiles failed.')", "58, 'ShowSettingsDialog failed.')",
                                                    "58, 'GetSupportedValues failed.')"}));
  // The refused requests still answer their callbacks through the host's queue, so nothing arrives
  // before this drain. A page waiting for an answer gets "complete" as false, or 0 in place of the
  // supported values.
  host_->drain();
  ASSERT_EQ(settings->calls.size(), 1u);
  EXPECT_FALSE(settings->calls[0].at(0).cast<FB::VariantMap>().at("complete").cast<bool>());
  ASSERT_EQ(values->calls.size(), 1u);
  EXPECT_EQ(values->calls[0].at(0).convert_cast<int>(), 0);
  // The properties still work.
  Set("MaxPages", 3);
  EXPECT_EQ(Get("MaxPages").convert_cast<int>(), 3);
}

TEST_F(ScanObject, AbortWhenIdleReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(scan_->Abort());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

TEST_F(ScanObject, TwoStartsRunOneAfterTheOther) {
  WriteProfile("two.profile", twaintest::Profile("Two Pages", "", "[device]\nFeeder = 1\nPages = 2\n"));
  Set("Source", "Two Pages");
  Set("UseUI", false);
  ASSERT_TRUE(scan_->Start());
  ASSERT_TRUE(scan_->Start());
  // RunUntilEnd would stop at the first "onacquiredone", so this loop waits for the second. Two
  // requests of two pages each make the four images expected below.
  for (int i = 0; i < 4000 && done_->calls.size() < 2; ++i) {
    host_->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(done_->calls.size(), 2u);
  EXPECT_TRUE(failed_->calls.empty());
  EXPECT_EQ(images_->calls.size(), 4u);
  // The second request's clean-up follows its "onacquiredone".
  for (int i = 0; i < 400 && LogLinesStartingWith("TWAIN_DisableSource").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The second request starts only after the first one's clean-up.
  std::vector<std::string> order;
  for (const std::string& l : LogLines())
    if (l == "BackgroundScan starting" || l == "BackgroundScan done" || l.rfind("TWAIN_DisableSource", 0) == 0)
      order.push_back(l.substr(0, 19));
  // The log lines were cut to 19 characters, the length of "TWAIN_DisableSource", to drop whatever
  // follows that name. The same cut turns "BackgroundScan starting" into "BackgroundScan star".
  std::vector<std::string> want = {"BackgroundScan star", "BackgroundScan done", "TWAIN_DisableSource",
                                   "BackgroundScan star", "BackgroundScan done", "TWAIN_DisableSource"};
  EXPECT_EQ(order, want);
  // The source stays open from one request to the next.
  EXPECT_EQ(TraceCount("MSG_OPENDS"), 1);
  // The clean-up of a finished request disables the source but does not close it.
  EXPECT_EQ(TraceCount("MSG_CLOSEDS"), 0);
}

// Some values change on their way to the scanner. MaxPages 3 with duplex on becomes
// CAP_XFERCOUNT=6, two sides for each sheet, and Orientation 2 is sent as 3 while 0 stays 0.
// MaxPages 0 sends no count from the scan object, just like an unset one.
TEST_F(ScanObject, SettingsReachTheScannerInTheirOrder) {
  WriteProfile("duplex.profile", twaintest::Profile("Duplex Feeder", "", "[device]\nFeeder = 1\nDuplex = 1\nPages = 2\n"));
  using Properties = std::vector<std::pair<const char*, FB::variant>>;
  struct Case {
    const char* name;
    Properties properties;
    std::vector<std::string> sets;  // what the scanner was set to, in order
  } cases[] = {
      {"defaults: black and white without the engine; brightness and contrast always",
       {},
       {"CAP_INDICATORS=1", "ICAP_PIXELTYPE=0", "ICAP_BRIGHTNESS=0", "ICAP_CONTRAST=0"}},
      {"every setting",
       {{"ShowProgress", false}, {"Feeder", 1}, {"Duplex", 1}, {"PixelType", 2}, {"DPI", 300}, {"Threshold", 128},
        {"Brightness", 100}, {"Contrast", -50}, {"PaperSize", 1}, {"Orientation", 2}, {"MaxPages", 3}},
       {"CAP_INDICATORS=0", "CAP_FEEDERENABLED=1", "CAP_DUPLEXENABLED=1", "ICAP_PIXELTYPE=2", "ICAP_XRESOLUTION=300",
        "ICAP_YRESOLUTION=300", "ICAP_THRESHOLD=128", "ICAP_BRIGHTNESS=100", "ICAP_CONTRAST=-50",
        "ICAP_SUPPORTEDSIZES=1", "ICAP_ORIENTATION=3", "CAP_XFERCOUNT=6", "CAP_AUTOSCAN=0"}},
      {"engine on: colour for the default result; portrait",
       {{"ApplyZMT", true}, {"Orientation", 0}, {"MaxPages", 0}},
       {"CAP_INDICATORS=1", "ICAP_PIXELTYPE=2", "ICAP_BRIGHTNESS=0", "ICAP_CONTRAST=0", "ICAP_ORIENTATION=0"}},
      {"engine on: gray for a gray result", {{"ApplyZMT", true}, {"ResultPixelType", 1}},
       {"CAP_INDICATORS=1", "ICAP_PIXELTYPE=1", "ICAP_BRIGHTNESS=0", "ICAP_CONTRAST=0"}},
      {"PixelType wins over the result", {{"PixelType", 1}, {"ResultPixelType", 2}},
       {"CAP_INDICATORS=1", "ICAP_PIXELTYPE=1", "ICAP_BRIGHTNESS=0", "ICAP_CONTRAST=0"}},
      {"engine off: gray result asks for gray", {{"ResultPixelType", 1}},
       {"CAP_INDICATORS=1", "ICAP_PIXELTYPE=1", "ICAP_BRIGHTNESS=0", "ICAP_CONTRAST=0"}},
  };
  for (const Case& c : cases) {
    // A new root for each case brings the properties back to their defaults, so no case inherits
    // settings from the one before.
    DropRoot();
    MakeRoot();
    // Emptying the trace limits CapabilitySets() to this case. The log is not emptied, so the
    // count of TWAIN_SetResolution lines below grows by one a case: the third case, at index 2,
    // expects 3.
    std::ofstream(root_ + "/trace.txt", std::ios::trunc).close();
    for (const auto& [name, value] : c.properties) Set(name, value);
    Set("Source", "Duplex Feeder");
    Set("UseUI", false);
    ASSERT_TRUE(scan_->Start());
    RunUntilEnd();
    EXPECT_EQ(done_->calls.size(), 1u) << c.name;
    // DPI goes to the library also when unset (the library then leaves the
    // scanner's own).
    EXPECT_EQ(LogLinesStartingWith("TWAIN_SetResolution(").size(), static_cast<size_t>(&c - cases + 1)) << c.name;
    // The scan object's settings come first; the acquisition's own follow.
    std::vector<std::string> sets = CapabilitySets();
    // Has to be an ASSERT: with fewer entries than expected, sets.begin() + c.sets.size() in the
    // next check would point past the end.
    ASSERT_GE(sets.size(), c.sets.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(sets.begin(), sets.begin() + c.sets.size()), c.sets) << c.name;
    // Cases that expect no page limit are checked over the whole list, including the acquisition's
    // own settings: auto-scan must not be turned off, and the only transfer count allowed is -1,
    // which in TWAIN means any number of images.
    if (std::find(c.sets.begin(), c.sets.end(), "CAP_AUTOSCAN=0") == c.sets.end()) {
      for (const std::string& set : sets) {
        EXPECT_TRUE(set != "CAP_AUTOSCAN=0" && (set.rfind("CAP_XFERCOUNT=", 0) != 0 || set == "CAP_XFERCOUNT=-1"))
            << c.name << ": " << set;
      }
    }
  }
}

// A bitmap of the depth and pixel type, 40 x 30.
HDIB Page(int depth, int pixelType) { return DibCreate(depth, 40, 30, pixelType); }

// ApplyZMT is left unset, so the pages take the path without the engine. The default result of -1
// expands a palette page to 24 bits but leaves gray alone, even at 16 bits; a result of 0 or 1
// reduces colour to that type.
TEST_F(ScanObject, PagesWithoutTheEngineAreNormalisedAndReduced) {
  struct Case {
    const char* name;
    int resultPixelType;
    int depth, pixelType;       // the page given
    int wantDepth, wantType;    // the page kept
  } cases[] = {
      {"palette to RGB for the default result", -1, 8, 3, 24, 2},
      {"gray stays gray", -1, 8, 1, 8, 1},
      {"16-bit gray stays 16-bit", -1, 16, 1, 16, 1},
      {"colour thresholded for black and white", 0, 24, 2, 1, 0},
      {"colour to gray", 1, 24, 2, 8, 1},
      {"a 4-bit palette is normalised to 8 bits", 3, 4, 3, 8, 3},
  };
  for (const Case& c : cases) {
    Set("ResultPixelType", c.resultPixelType);
    scan_->BeginRun();
    HDIB h = Page(c.depth, c.pixelType);
    // Makes sure the page starts out as the case says: 8 bits may be gray (1) or palette (3), so
    // the depth alone would not tell.
    ASSERT_EQ(DIB_PixelType(h), c.pixelType) << c.name;
    // The list and the patch code start with leftovers to show that PostProcessImage clears both,
    // even when it looks for neither.
    FB::VariantList barcodes{"stale"};
    char patch = 'x';
    EXPECT_TRUE(scan_->PostProcessImage(h, barcodes, patch)) << c.name;
    // The handle is passed by reference and may come back as another bitmap, so the checks and
    // DIB_Free use h as it is after the call.
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(DIB_Depth(h), c.wantDepth) << c.name;
    EXPECT_EQ(DIB_PixelType(h), c.wantType) << c.name;
    EXPECT_TRUE(barcodes.empty()) << c.name;
    EXPECT_EQ(patch, 0) << c.name;
    DIB_Free(h);
  }
}

// A browser whose page starts a new scan from "onacquirefailed" before the
// background thread has cleaned up after the failed one: the hook runs on the
// background thread as the failure is posted.
class RestartingHost : public FakeHost {
 public:
  // Runs on the thread that posts the event and does not forward to FakeHost; the test drains the
  // queue itself.
  void scheduleDrain() override {
    if (onSchedule) onSchedule();
  }
  // Called each time a drain is scheduled, possibly from the background thread, so what it shares
  // with the test must bear use from two threads.
  std::function<void()> onSchedule;
};

// An aborted scan closes its source, unlike a finished one, which leaves it open. The restarted
// scan must therefore open it again and must not lose it to the clean-up of the aborted run.
TEST_F(ScanObject, AnAbortedScanClosesItsSourceAndTheNextStartOpensIt) {
  DropRoot();
  auto host = std::make_shared<RestartingHost>();
  // Has to be replaced before MakeRoot, so that the new root and its listeners post through this
  // host.
  host_ = host;
  MakeRoot();
  // With a delay of 400 ms, the abort 100 ms after the start comes before the first page; the
  // image count below relies on that.
  WriteProfile("slow.profile", twaintest::Profile("Slow", "DelayMs = 400\n", "[device]\nFeeder = 1\nPages = 3\n"));
  api_->SetProperty("Localization", FB::VariantMap{{"userCancel", "Cancelled by the user"}});
  Set("Source", "Slow");
  Set("UseUI", false);
  std::atomic<bool> restarted{false};
  ScanAPI* scan = scan_.get();
  host->onSchedule = [&] {
    // The log shows the failure as soon as it is posted. The failed_ listener would hear of it
    // only at the next drain, which may be after the clean-up this test wants to get ahead of.
    if (!restarted && !LogLinesStartingWith("!Event: AcquireFailed(").empty()) {
      // Set before Start, so that a further call of the hook does not start a third scan.
      restarted = true;
      scan->Start();
    }
  };
  ASSERT_TRUE(scan_->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  scan_->Abort();
  // Waits for done_ alone: RunUntilEnd would already stop at the "onacquirefailed" of the aborted
  // run.
  for (int i = 0; i < 4000 && done_->calls.empty(); ++i) {
    host_->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host_->drain();
  EXPECT_TRUE(restarted);
  ASSERT_EQ(failed_->calls.size(), 1u);
  EXPECT_EQ(failed_->calls[0].at(0).convert_cast<std::string>(), "Cancelled by the user");
  // No page of the aborted run; the whole batch of the next.
  EXPECT_EQ(images_->calls.size(), 3u);
  ASSERT_EQ(done_->calls.size(), 1u);
  EXPECT_EQ(TraceCount("MSG_CLOSEDS"), 1);
  // One opening for each run, against a single closing: the second run ends normally and keeps its
  // source open.
  EXPECT_EQ(TraceCount("MSG_OPENDS"), 2);
}

// The count rises when an image is fired, not when the page hears of it; the host is not drained
// until the end. An image remembers the run it was fired in, so touching it late must not lower a
// newer run's count.
TEST_F(ScanObject, APendingCountBelongsToItsRun) {
  scan_->BeginRun();
  ImageAPIPtr a = MakeImageFromDib(api_.get(), Page(24, 2));
  ImageAPIPtr b = MakeImageFromDib(api_.get(), Page(24, 2));
  scan_->FireImageAcquired(a);
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 1);
  a->get_Width();
  a->get_Height();  // a second touch counts nothing
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 0);
  scan_->FireImageAcquired(b);
  scan_->BeginRun();  // b stays untaken into the next run
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 0);
  // The image was already taken in the first run; firing it again makes it pending once more, now
  // for this run.
  scan_->FireImageAcquired(a);
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 1);
  b->get_Width();  // late: releases nothing of this run
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 1);
  a->get_Width();
  EXPECT_EQ(scan_->PendingAcquiredEvents(), 0);
  host_->drain();
  // Three firings (a, b, a) make three calls: starting a new run resets the count but does not
  // drop events already queued.
  EXPECT_EQ(images_->calls.size(), 3u);
}

TEST_F(ScanObject, DeliverablesAreReadyWhenThePageArrives) {
  // Sends the local files into the test's own directory, where the openssl command below looks for
  // them.
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  // Has to be set before the scan, since the local files are encrypted while it runs.
  api_->SetProperty("SymmetricEncryptionKey", std::string(plugintest::kPageKey));
  // The pages differ in shape, one upright and one lying, so the width tells which file and
  // thumbnail belongs to which page.
  WriteProfile("two.profile", twaintest::Profile("Two Pages", "", "[device]\nFeeder = 1\nPages = 2\n"
                                                  "[page 1]\nWidth = 620\nHeight = 877\nBits = 24\n"
                                                  "[page 2]\nWidth = 877\nHeight = 620\nBits = 8\n"));
  Set("Source", "Two Pages");
  Set("UseUI", false);
  Set("PixelType", 2);
  Set("Deliverables", FB::VariantMap{{"localFile", FB::VariantMap{{"format", "tif"}}},
                                     {"thumbnail", FB::VariantMap{{"width", 200}, {"height", 200}}}});
  std::vector<ImageAPIPtr> pages;
  // Replaces the hook MakeRoot installed, so it has to touch the width itself. It does so last,
  // after checking that the deliverables were there before the touch.
  images_->onCall = [&](const FB::VariantList& a) {
    auto image = std::dynamic_pointer_cast<ImageAPI>(a.at(1).cast<FB::JSAPIPtr>());
    // Ready before the page has touched the image.
    EXPECT_FALSE(image->get_localFile().empty());
    EXPECT_NE(image->Thumb(), nullptr);
    pages.push_back(image);
    image->get_Width();
  };
  // Another thread watches the root's list: an image is there only once
  // its deliverables are made.
  std::atomic<bool> stop{false};
  // Shared with the watcher thread, hence atomic.
  std::atomic<int> seen{0}, unready{0};
  std::thread watcher([&] {
    while (!stop) {
      for (int i = 0; i < api_->Images().Count(); ++i) {
        ImageAPIPtr image = api_->Images().At(i);
        // Count() and At() are separate calls, and the list may change between them, so an index
        // can come back without an image.
        if (!image) continue;
        ++seen;
        if (image->LocalFileId().empty() || !image->Thumb()) ++unready;
      }
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(scan_->Start());
  RunUntilEnd();
  // The watcher is stopped and joined before the ASSERTs below: one that failed would leave the
  // function, and destroying a thread that is still joinable ends the whole program.
  stop = true;
  watcher.join();
  // Without this the watcher could have seen no image at all, and unready == 0 would prove
  // nothing.
  EXPECT_GT(seen, 0);
  EXPECT_EQ(unready, 0);
  ASSERT_EQ(done_->calls.size(), 1u);
  ASSERT_EQ(pages.size(), 2u);
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string name = "page" + std::to_string(i);
    std::string plain = root_ + "/" + name + ".tif";
    // Decrypts with the openssl command and reads the result with tiffinfo, so the check of the
    // file does not depend on the library that wrote it.
    std::string cmd = std::string("openssl enc -d -aes-128-cbc -K ") + plugintest::kDerivedKeyHex +
                      " -iv 00000000000000000000000000000000 -in '" + root_ + "/data/Telvo/Tessivane/Persistent/" +
                      pages[i]->get_localFile() + "' -out '" + plain + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_NE(plugintest::Shell("tiffinfo '" + plain + "'").find(i == 0 ? "Image Width: 620" : "Image Width: 877"),
              std::string::npos) << name;
    // Asks for the same 200 x 200 that the Deliverables setting named.
    FB::variant thumb = pages[i]->Thumbnail(200, 200);
    auto small = std::dynamic_pointer_cast<ImageAPI>(thumb.cast<FB::JSAPIPtr>());
    ASSERT_TRUE(small) << name;
    plugintest::Spit(root_ + "/" + name + ".png", plugintest::Decoded(small->AsBase64String("png", std::nullopt)));
    // The thumbnail keeps the page's proportions inside the 200 x 200 box. For 620 x 877 the scale
    // is 200 / 877, about 0.228, and 620 x 0.228 gives 141, so "141 200"; the lying page gives the
    // reverse.
    EXPECT_EQ(plugintest::Shell("/usr/bin/identify -format '%w %h' '" + root_ + "/" + name + ".png'"),
              i == 0 ? "141 200" : "200 141") << name;
  }
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
