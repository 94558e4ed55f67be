// The root object without a browser: its events with their translation and
// detail, the localisation map's merge and log lines, the batch encode's page
// limit, and the session tag's wait for a mutex left locked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/interprocess/sync/named_mutex.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "FB/BrowserHost.h"
#include "plugin/Base64.h"
#include "plugin/ScanAPI.h"
#include "plugin/SessionTag.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/dib/dib.h"
#include "scanlib/encryption.h"
#include "scanlib/errors.h"
#include "root_fixture.h"
#include "tests/scanlib/log_file_test.h"

namespace {

using plugintest::FakeHost;
using plugintest::Listener;

// Holds a root with no plug-in behind it, its weak pointer being empty, and a listener that
// records each "onscanerror" event. Tests act on the root and then read the events through Errors
// or the text through Logged.
class RootObject : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    host_ = std::make_shared<FakeHost>();
    root_ = std::make_shared<TessivaneAPI>(std::weak_ptr<Tessivane>(), host_);
    errors_ = std::make_shared<Listener>(host_);
    root_->registerEventMethod("onscanerror", errors_);
    // Clears what an earlier test may have left as the library's last error, so that no test
    // reports an error it did not cause.
    TWAIN_ClearError();
  }
  void TearDown() override {
    // The root goes while its host still runs, then the host stops, and the base fixture ends
    // last: the reverse of SetUp.
    root_.reset();
    host_->shutdown();
    LogFileTest::TearDown();
  }
  // The message and detail of each error event so far.
  std::vector<std::pair<std::string, std::string>> Errors() {
    // Events wait in the host's queue until the test drains it, so without this the newest ones
    // would be missing. The recorded calls are not cleared, so each call returns all events of the
    // test again.
    host_->drain();
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& c : errors_->calls) out.emplace_back(c.at(0).cast<std::string>(), c.at(1).cast<std::string>());
    return out;
  }
  std::string LibraryError(int code, const char* detail) {
    TWAIN_ClearError();
    TWAIN_RecordError(code, detail);
    // The text is read before the error is reported, so the expected value does not depend on what
    // reporting does to the library's error.
    std::string text = TWAIN_LastErrorText();
    root_->ScanErrorFromLibrary();
    return text;
  }

  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<TessivaneAPI> root_;
  std::shared_ptr<Listener> errors_;
};

TEST_F(RootObject, ConstantsAndTheWriteOnlyKey) {
  EXPECT_EQ(root_->GetProperty("ReadyState").convert_cast<int>(), 4);
  EXPECT_EQ(root_->GetProperty("Version").convert_cast<int>(), 241);
  auto full = root_->GetProperty("FullVersion").cast<FB::VariantList>();
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full[1].convert_cast<int>(), 141);
  root_->SetProperty("SymmetricEncryptionKey", std::string("AAECAwQFBgcICQoLDA0ODw=="));
  EXPECT_EQ(root_->GetProperty("SymmetricEncryptionKey").cast<std::string>(), "write-only");
  // The search is for the first characters of the key only, so a shortened key in the log would be
  // found too.
  EXPECT_EQ(Logged().find("AAECAwQF"), std::string::npos) << "the key is never logged";
}

TEST_F(RootObject, LibraryErrorWithAndWithoutTranslation) {
  // The log's length serves as a mark: LoggedSince returns only what is written after it.
  size_t mark = Logged().size();
  std::string text = LibraryError(76, "feeder");
  std::string log = LoggedSince(mark);
  EXPECT_NE(log.find("WYXTEC(76) => 'paperJam'... no translation"), std::string::npos) << log;
  root_->set_Localization({{"paperJam", FB::variant("Papierstau")}, {"scanMore", FB::variant(5)}});
  LibraryError(76, "feeder");
  auto e = Errors();
  ASSERT_EQ(e.size(), 2u);
  // Without a translation the library's text serves as both message and detail. With one, only the
  // message changes and the detail stays the library's text.
  EXPECT_EQ(e[0], std::make_pair(text, text));
  EXPECT_EQ(e[1], std::make_pair(std::string("Papierstau"), text));
  // A page value is kept as its text.
  EXPECT_EQ(root_->get_Localization().at("scanMore").cast<std::string>(), "5");
}

TEST_F(RootObject, DetailFromTheAnsiCodePageAndNamedWarnings) {
  // E9 and 80 are é and € in code page 1252, and the event must carry them as UTF-8.
  root_->ScanError(58, "Fehler \xE9\x80");  // code page 1252 bytes
  // For a named warning the name itself is the message when no translation is set. The message is
  // settled at this call: the translation set on the next line does not change this event,
  // although the queue is drained only later.
  root_->ScanError(std::string("unsupportedFormatWarning"), std::string("a.xyz"));
  root_->set_Localization({{"unsupportedFormatWarning", FB::variant("Format nicht unterst\xC3\xBCtzt")}});
  root_->ScanError(std::string("unsupportedFormatWarning"), std::string("b.xyz"));
  auto e = Errors();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].first, "Fehler \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(e[0].second, "Fehler \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(e[1], std::make_pair(std::string("unsupportedFormatWarning"), std::string("a.xyz")));
  EXPECT_EQ(e[2].first, "Format nicht unterst\xC3\xBCtzt");
}

TEST_F(RootObject, LocalizationMergesGivenEntriesOverOldOnes) {
  root_->set_Localization({{"a", FB::variant("1")}, {"b", FB::variant("2")}});
  // "b" changes from 1 to 3 and "a" stays. The list has no text form and is dropped, and the empty
  // map that follows removes nothing.
  root_->set_Localization({{"b", FB::variant("3")}, {"list", FB::VariantList{1}}});
  root_->set_Localization({});
  FB::VariantMap m = root_->get_Localization();
  ASSERT_EQ(m.size(), 3u) << "a, b and the default; a value without text is left out";
  EXPECT_EQ(m.at("a").cast<std::string>(), "1");
  EXPECT_EQ(m.at("b").cast<std::string>(), "3");
  EXPECT_EQ(m.at("importFilesPrompt").cast<std::string>(), "Choose Files to Import");
  EXPECT_EQ(root_->Localize("a"), "1");
  // A key without an entry comes back unchanged, so callers get some text to show.
  EXPECT_EQ(root_->Localize("missing"), "missing");
}

TEST_F(RootObject, ScanMorePromptGoesToTheLibraryInTheAnsiCodePage) {
  size_t mark = Logged().size();
  root_->set_Localization({{"scanMore", FB::variant("Noch eine Seite?")}});
  root_->set_Localization({{"scanMore", FB::variant("Weitere Seite \xE2\x80\x93 scannen?")}});
  std::string log = LoggedSince(mark);
  size_t first = log.find("SetScanAnotherPagePrompt('Noch eine Seite?')");
  // The dash is three bytes in UTF-8 and the single byte 96 in the ANSI code page. Only the
  // library's copy is converted; the map still returns the UTF-8 text.
  size_t second = log.find("SetScanAnotherPagePrompt('Weitere Seite \x96 scannen?')");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_EQ(root_->get_Localization().at("scanMore").cast<std::string>(), "Weitere Seite \xE2\x80\x93 scannen?");
}

TEST_F(RootObject, TheKeyIsTheProcesssKeyForEveryRoot) {
  // The library keeps one key per process: a key set through one page's root
  // is the key of every page, and an empty text removes it for all.
  auto other = std::make_shared<TessivaneAPI>(std::weak_ptr<Tessivane>(), host_);
  root_->set_SymmetricEncryptionKey("AAECAwQFBgcICQoLDA0ODw==");
  EXPECT_TRUE(TWAIN_HasEncryptionKey());
  other->set_SymmetricEncryptionKey("");
  EXPECT_FALSE(TWAIN_HasEncryptionKey());
}

TEST_F(RootObject, ClientLogWritesThePageTextAsData) {
  root_->set_AppTitle("Title");
  size_t mark = Logged().size();
  // Used as a format string, %s and %n would make the logger read or write through arguments
  // nobody passed. They have to reach the log as plain characters.
  root_->ClientLog("100%s %n done");
  EXPECT_NE(LoggedSince(mark).find("[Title] 100%s %n done\n"), std::string::npos) << LoggedSince(mark);
}

TEST_F(RootObject, ImageOutOfRangeFiresErrorFiftyEight) {
  // The list is empty, so 0 is out of range just as -1 is. Each call returns null and fires an
  // event of its own, and nothing is thrown.
  EXPECT_TRUE(root_->get_Image(-1).is_null());
  EXPECT_TRUE(root_->get_Image(0).is_null());
  auto e = Errors();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], std::make_pair(std::string("get_Image"), std::string("get_Image")));
}

TEST_F(RootObject, BatchOfManyImagesTakesTheFirst1024) {
  // The images are tiny, 1 bit deep, 8 to 14 pixels wide and 4 high, so that 1100 of them cost
  // little. All stay in the list; the limit of 1024 applies to the encode.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(root_->internalAppendDib(DibCreate(1, 8 + i % 7, 4, 0)));
  ASSERT_EQ(root_->get_ImageCount(), 1100);
  std::string text = root_->AsBase64String("tif", std::nullopt);
  ASSERT_FALSE(text.empty()) << (Errors().empty() ? "" : Errors()[0].first);
  unsigned char* bytes = nullptr;
  size_t n = Base64Decode(text, &bytes);
  std::string path = std::string(std::getenv("TESSIVANE_TEST_TMP") ? std::getenv("TESSIVANE_TEST_TMP") : "/tmp") +
                     "/batch1100.tif";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(bytes, 1, n, f);
  std::fclose(f);
  std::free(bytes);
  // tiffinfo prints one "TIFF Directory" line for each page, so the count of lines is the count of
  // pages. If tiffinfo fails, grep still prints 0 and the comparison reports it.
  std::string command = "tiffinfo '" + path + "' 2>/dev/null | grep -c 'TIFF Directory'";
  std::FILE* p = popen(command.c_str(), "r");
  char line[32] = "";
  ASSERT_TRUE(std::fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_EQ(std::atoi(line), 1024);
  std::remove(path.c_str());
}

TEST_F(RootObject, BatchOfAnEmptyListFiresTheLibraryError) {
  EXPECT_EQ(root_->AsBase64String("tif", std::nullopt), "");
  // A different format on the same empty list gives the same error, which is why the two events
  // can be compared as equal.
  EXPECT_EQ(root_->AsBase64String("bmp", std::nullopt), "");
  auto e = Errors();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NE(e[0].first.find("DIB_WriteArrayToBuffer"), std::string::npos) << e[0].first;
  EXPECT_EQ(e[1], e[0]) << "each call reports its own error, not one left from before";
}

TEST_F(RootObject, BatchKeepsItsImagesWhileAScanClearsTheList) {
  for (int i = 0; i < 40; ++i) root_->internalAppendDib(DibCreate(24, 300, 300, 2));
  std::atomic<bool> stop{false};
  // Clear drops the list's hold on bitmaps that the main thread may be encoding at that moment.
  // The encode survives only if it holds them itself and not just through the list.
  std::thread scan([&] {
    while (!stop) {
      root_->Clear();
      for (int i = 0; i < 40; ++i) root_->internalAppendDib(DibCreate(24, 300, 300, 2));
    }
  });
  // Each encode takes the list as it finds it (it may catch it just emptied,
  // which returns at once, so a loaded machine may need many tries);
  // whatever it takes stays alive until written.
  int written = 0;
  // Five written batches are enough, and 2000 tries bound the loop if the list is found empty
  // again and again.
  for (int k = 0; k < 2000 && written < 5; ++k)
    if (!root_->AsBase64String("tif", std::nullopt).empty()) ++written;
  // The flag must be set before the join, or the thread would never end. No ASSERT stands between
  // start and join, because its early return would destroy a running thread and end the program.
  stop = true;
  scan.join();
  EXPECT_GT(written, 0);
}

TEST(SessionTagMutex, ALockHeldByAnotherProcessIsWaitedForThenRemoved) {
  // Slow by nature: the wait is 5 seconds. A mutex of the test's own, so
  // other tests making tags meanwhile are not held up.
  std::string name = "TessivaneSessionTagTest" + std::to_string(getpid());
  // The child writes a byte only once it holds the lock, and the parent's read waits for it. The
  // clock therefore starts with the mutex surely taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    boost::interprocess::named_mutex m(boost::interprocess::open_or_create, name.c_str());
    m.lock();
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // The child sleeps far longer than the wait being measured, so the lock is not given up by
    // itself. _exit ends the child without running the exit handlers it inherited from the test
    // program.
    sleep(30);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto start = std::chrono::steady_clock::now();
  std::string tag = UniqueSessionTag(name.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Killed outright, the child never unlocks, so the mutex does not become free by an orderly
  // release. waitpid then collects the child so that no zombie remains.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(tag.empty());
  // At least 5 seconds shows that the lock was really waited for; the 3 above that leave room for
  // a slow machine.
  EXPECT_GE(seconds, 5.0);
  EXPECT_LT(seconds, 8.0);
  // The removed mutex is made afresh by the next tag, which does not wait.
  start = std::chrono::steady_clock::now();
  EXPECT_NE(UniqueSessionTag(name.c_str()), tag);
  // A named mutex outlives the process that made it, so the test removes its own.
  RemoveSessionTagMutex(name.c_str());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

}  // namespace
