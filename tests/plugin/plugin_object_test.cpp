// The factory and the plug-in object: one factory for every page, a plug-in
// object for any MIME type with a root of its own, window events not
// handled, the origin check, the shutdown of a root the page never asked for,
// and the library attached again when a host initialises the module anew.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "FB/BrowserHost.h"
#include "plugin/DeniedAPI.h"
#include "plugin/PluginFactory.h"
#include "plugin/ScanAPI.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/attach.h"

namespace {

// The page's window object, answering "location".
class Window : public FB::JSObject {
 public:
  Window(std::string href, FB::BrowserHostPtr h) : href_(std::move(href)), host_(std::move(h)) {}
  FB::variant Invoke(const std::string&, const FB::VariantList&) override { return {}; }
  // Only "location" has an answer, a map whose "href" is the address given to the test page. This
  // is where a page's origin comes from in these tests; other names give an empty variant.
  FB::variant GetProperty(const std::string& name) override {
    if (name != "location") return {};
    return FB::VariantMap{{"href", FB::variant(href_)}};
  }
  void SetProperty(const std::string&, const FB::variant&) override {}
  bool HasProperty(const std::string&) override { return true; }
  bool HasMethod(const std::string&) override { return false; }
  bool isSameObject(const FB::JSObject& o) const override { return &o == this; }
  FB::BrowserHostPtr getHost() const override { return host_; }

 private:
  std::string href_;
  FB::BrowserHostPtr host_;
};

class PageHost : public FB::BrowserHost {
 public:
  explicit PageHost(std::string href) : href_(std::move(href)) {}
  void scheduleDrain() override {}
  FB::JSObjectPtr getDOMWindow() override {
    // The window is made on the first call and not in the constructor, because shared_from_this
    // works only once a shared_ptr owns the host. Later calls return the same object.
    if (!window_) window_ = std::make_shared<Window>(href_, shared_from_this());
    return window_;
  }
  void shutdown() override {
    // The window holds a shared pointer to the host and the host holds one to the window. Dropping
    // the window here breaks that circle; otherwise neither would ever be freed.
    window_.reset();
    FB::BrowserHost::shutdown();
  }

 private:
  std::string href_;
  FB::JSObjectPtr window_;
};

class PluginObject : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TESSIVANE_TEST_TMP");
    settings_ = std::string(tmp ? tmp : "/tmp") + "/allowed-" + std::to_string(getpid()) + ".txt";
    // The unnamed stream is destroyed at the end of this statement, so the line is flushed and the
    // file closed before the variable points to it.
    std::ofstream(settings_) << "scan.example.com\n";
    setenv("TESSIVANE_ALLOWED_DOMAINS", settings_.c_str(), 1);
    NIMBREL_Attach();
  }
  // Detaching until the count is 0 clears up after a test whatever number of attachments it
  // leaves, including none, so the next SetUp starts from 0.
  void TearDown() override {
    while (LibraryAttachCount() > 0) NIMBREL_Detach();
    unsetenv("TESSIVANE_ALLOWED_DOMAINS");
    std::remove(settings_.c_str());
  }
  // A plug-in object of a page at the address, as the framework sets it up.
  std::pair<FB::PluginCorePtr, std::shared_ptr<PageHost>> Page(const std::string& href, const char* mime) {
    auto host = std::make_shared<PageHost>(href);
    FB::PluginCorePtr plugin = factory_.createPlugin(mime);
    // The host is set before anyone can ask for the root, since the page's address is reached
    // through the host's window. The root itself is not asked for here, which leaves each test to
    // decide when it is made.
    plugin->SetHost(host);
    return {plugin, host};
  }
  // Ends a page in order: the plug-in shuts down while its host still works, then loses its
  // window, then the host stops. The pair comes by reference so that the last reset drops the
  // caller's own pointer; a copy would keep the plug-in alive.
  void Close(std::pair<FB::PluginCorePtr, std::shared_ptr<PageHost>>& page) {
    page.first->shutdown();
    page.first->ClearWindow();
    page.second->shutdown();
    page.first.reset();
  }

  PluginFactory factory_;
  std::string settings_;
};

TEST_F(PluginObject, AnyMimeTypeGivesAPluginWithItsOwnRoot) {
  auto a = Page("https://scan.example.com/a.html", "application/x-tessivane");
  auto b = Page("https://scan.example.com/b.html", "text/anything");
  ASSERT_TRUE(std::dynamic_pointer_cast<Tessivane>(a.first));
  ASSERT_TRUE(std::dynamic_pointer_cast<Tessivane>(b.first));
  auto rootA = std::dynamic_pointer_cast<TessivaneAPI>(a.first->getRootJSAPI());
  auto rootB = std::dynamic_pointer_cast<TessivaneAPI>(b.first->getRootJSAPI());
  ASSERT_TRUE(rootA && rootB);
  EXPECT_NE(rootA, rootB);
  EXPECT_EQ(a.first->getRootJSAPI(), rootA) << "created once";
  EXPECT_NE(rootA->SessionTag(), rootB->SessionTag());
  EXPECT_NO_THROW(rootA->GetPlugin());
  Close(a);
  // The test still holds rootA, as a page script may, after Close released the last pointer to its
  // plug-in. GetPlugin then throws, while GetBrowserWindow on the same root returns null.
  EXPECT_THROW(rootA->GetPlugin(), FB::script_error) << "the plug-in is gone";
  EXPECT_EQ(rootA->GetBrowserWindow(), nullptr) << "no exception on a gone plug-in";
  Close(b);
}

TEST_F(PluginObject, AnOriginNotListedGetsTheRefusingRoot) {
  // The setting lists only scan.example.com, so these are refused for different reasons: another
  // host, a file address and no address at all.
  for (const char* href : {"https://evil.test/", "file:///tmp/page.html", ""}) {
    auto page = Page(href, "application/x-tessivane");
    auto denied = std::dynamic_pointer_cast<DeniedAPI>(page.first->getRootJSAPI());
    ASSERT_TRUE(denied) << href;
    EXPECT_THROW(denied->GetProperty("Version"), FB::script_error);
    EXPECT_THROW(denied->Invoke("Clear", {}), FB::script_error);
    EXPECT_NE(denied->Message().find("allowed-domains"), std::string::npos);
    Close(page);
  }
}

TEST_F(PluginObject, ShutdownStopsTheThreadOfARootNeverAskedFor) {
  auto page = Page("https://scan.example.com/", "application/x-tessivane");
  auto plugin = std::dynamic_pointer_cast<Tessivane>(page.first);
  plugin->shutdown();  // makes the root, its scan object and thread, then stops them
  // Asking after the shutdown still returns the root, now with its thread stopped. Close calls
  // shutdown once more on the same plug-in, so a second call has to be harmless.
  auto root = std::dynamic_pointer_cast<TessivaneAPI>(plugin->getRootJSAPI());
  ASSERT_TRUE(root && root->GetScan());
  EXPECT_FALSE(root->GetScan()->HasThread());
  Close(page);
}

TEST_F(PluginObject, WindowEventsAreNotHandled) {
  auto page = Page("https://scan.example.com/", "application/x-tessivane");
  auto plugin = std::dynamic_pointer_cast<Tessivane>(page.first);
  FB::PluginWindowWin window(nullptr);
  FB::MouseDownEvent down(1, 2, 0);
  FB::MouseUpEvent up(1, 2, 0);
  FB::MouseMoveEvent move(1, 2, 0);
  FB::AttachedEvent attached;
  FB::DetachedEvent detached;
  FB::PluginEvent other;
  // The list type is spelled out because the pointers have different types, from which a plain
  // braced list could not deduce a common one.
  for (FB::PluginEvent* e : std::initializer_list<FB::PluginEvent*>{&down, &up, &move, &attached, &detached, &other}) {
    EXPECT_FALSE(plugin->HandleEvent(e, &window));
    EXPECT_FALSE(plugin->HandleEvent(e, nullptr));
  }
  Close(page);
}

TEST_F(PluginObject, InitialisingAgainAfterShutdownAttachesTheLibraryAgain) {
  ASSERT_EQ(LibraryAttachCount(), 1);  // the module's load
  for (int round = 0; round < 2; ++round) {
    // In round 0 the count is already 1 from SetUp and must stay 1, not become 2. The first
    // deinitializeOnce takes it to 0 and the second leaves it there, so in round 1 this call has
    // to attach again, from 0 to 1.
    factory_.initializeOnce();
    EXPECT_EQ(LibraryAttachCount(), 1) << round;
    factory_.deinitializeOnce();
    factory_.deinitializeOnce();  // a host asking again detaches nothing more
    EXPECT_EQ(LibraryAttachCount(), 0) << round;
  }
}

TEST(ModuleIdentity, VersionResourceAndRegistrationScripts) {
  const VersionResource& v = ModuleVersionResource();
  EXPECT_STREQ(v.fileVersion, "1.141.1.0");
  EXPECT_STREQ(v.productVersion, "1.141.1.0");
  EXPECT_EQ(v.versionWords[1], 141);
  EXPECT_STREQ(v.fileDescription, "Document scanning browser plugin");
  EXPECT_STREQ(v.mimeType, "application/x-tessivane");
  PluginFactory f;
  // The form is type, file extensions, description, separated by colons; nothing between the two
  // colons means that no extension is claimed.
  EXPECT_EQ(f.getMIMEDescription(), "application/x-tessivane::Document scanning browser plugin;");
  EXPECT_STREQ(v.fileOpenName, f.getPluginName().c_str());
  auto scripts = f.getRegistrationScripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[1].find("'131473'"), std::string::npos);
  EXPECT_NE(scripts[1].find("MozillaPlugins"), std::string::npos);
}

}  // namespace
