// A plug-in module built only for the tests: a demo scripting object on the
// framework that page scripts drive through the page host. It has methods and
// properties of each kind, a child object class, attributes added from a
// worker thread, events fired from a worker thread and script functions
// called back from a worker thread.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "FB/FactoryBase.h"
#include "FB/JSAPIAuto.h"

namespace {

class ChildAPI : public FB::JSAPIAuto {
 public:
  explicit ChildAPI(int index) : m_index(index) {
    registerProperty("index", FB::make_property(this, &ChildAPI::get_index));
  }
  int get_index() const { return m_index; }

 private:
  int m_index;
};

// What the plug-in object knows of its window, for the page to read.
struct WindowState {
  FB::PluginWindowWin* window = nullptr;
  int attached = 0, detached = 0;
};

// A window handle as the page host shows it ("%p"): handles do not fit a
// script number exactly.
std::string handleText(HWND h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(h));
  return buf;
}

class DemoAPI : public FB::JSAPIAuto {
 public:
  DemoAPI(FB::BrowserHostPtr host, const WindowState* window)
      : m_host(std::move(host)), m_window(window), m_browserThread(std::this_thread::get_id()) {
    m_child = std::make_shared<ChildAPI>(0);
    registerMethod("add", FB::make_method(this, &DemoAPI::add));
    registerMethod("asInt", FB::make_method(this, &DemoAPI::asInt));
    registerMethod("asDouble", FB::make_method(this, &DemoAPI::asDouble));
    registerMethod("asBool", FB::make_method(this, &DemoAPI::asBool));
    registerMethod("asString", FB::make_method(this, &DemoAPI::asString));
    registerMethod("kindOf", FB::make_method(this, &DemoAPI::kindOf));
    registerMethod("echo", FB::make_method(this, &DemoAPI::echo));
    registerMethod("optional", FB::make_method(this, &DemoAPI::optional));
    registerMethod("child", FB::make_method(this, &DemoAPI::child));
    registerMethod("makeChild", FB::make_method(this, &DemoAPI::makeChild));
    registerMethod("childIndex", FB::make_method(this, &DemoAPI::childIndex));
    registerMethod("keepFunction", FB::make_method(this, &DemoAPI::keepFunction));
    registerMethod("callKept", FB::make_method(this, &DemoAPI::callKept));
    registerMethod("onBrowserThread", FB::make_method(this, &DemoAPI::onBrowserThread));
    registerMethod("addAttributesFromWorker", FB::make_method(this, &DemoAPI::addAttributesFromWorker));
    registerMethod("fireEventsFromWorker", FB::make_method(this, &DemoAPI::fireEventsFromWorker));
    registerMethod("callBackFromWorker", FB::make_method(this, &DemoAPI::callBackFromWorker));
    registerMethod("windowHas", FB::make_method(this, &DemoAPI::windowHas));
    registerMethod("dropFromWorker", FB::make_method(this, &DemoAPI::dropFromWorker));
    registerMethod("callKeptFromWorker", FB::make_method(this, &DemoAPI::callKeptFromWorker));
    registerProperty("count", FB::make_property(this, &DemoAPI::get_count, &DemoAPI::set_count));
    registerProperty("name", FB::make_property(this, &DemoAPI::get_name));
    registerProperty("self", FB::make_property(this, &DemoAPI::get_self));
    registerAttribute("sheetNo", 3, true);
    registerProperty("windowHandle", [this]() -> FB::variant {
      if (!m_window->window) return FB::FBNull{};
      return handleText(m_window->window->getHWND());
    });
    registerProperty("browserWindow", [this]() -> FB::variant {
      HWND w = m_host->getBrowserWindow();
      if (!w) return FB::FBNull{};
      return handleText(w);
    });
    // The plug-in window is the browser window's child and belongs to the
    // browser thread.
    registerProperty("windowInBrowser", [this]() -> FB::variant {
      if (!m_window->window) return false;
      HWND w = m_window->window->getHWND();
      return IsWindow(w) && GetParent(w) == m_host->getBrowserWindow() &&
             GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId();
    });
    registerProperty("windowEvents", [this]() -> FB::variant {
      return FB::VariantList{m_window->attached, m_window->detached};
    });
  }
  ~DemoAPI() override { shutdown(); }

  void shutdown() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_workerMutex);
      workers.swap(m_workers);
    }
    for (auto& t : workers) t.join();
  }

  int add(int a, int b) { return a + b; }
  int asInt(int v) { return v; }
  double asDouble(double v) { return v; }
  bool asBool(bool v) { return v; }
  std::string asString(const std::string& v) { return v; }
  std::string kindOf(const FB::variant& v) { return v.kind_name(); }
  FB::variant echo(const FB::variant& v) { return v; }
  std::string optional(int a, std::optional<std::string> b) { return std::to_string(a) + (b ? ":" + *b : ":none"); }
  FB::JSAPIPtr child() { return m_child; }
  FB::JSAPIPtr makeChild(int index) { return std::make_shared<ChildAPI>(index); }
  int childIndex(const std::shared_ptr<ChildAPI>& c) { return c->get_index(); }
  void keepFunction(const FB::JSObjectPtr& fn) { m_kept = fn; }
  FB::variant callKept(const FB::variant& arg) {
    if (!m_kept) throw FB::script_error("nothing kept");
    return m_kept->Invoke("", {arg});
  }
  bool onBrowserThread() { return std::this_thread::get_id() == m_browserThread; }
  bool windowHas(const std::string& name) {
    auto w = m_host->getDOMWindow();
    return w && w->HasProperty(name);
  }
  int get_count() const { return m_count; }
  void set_count(int c) { m_count = c; }
  std::string get_name() const { return "demo"; }
  FB::JSAPIPtr get_self() { return shared_from_this(); }

  // Adds n attributes on a worker while the page may read them.
  void addAttributesFromWorker(int n) {
    startWorker([this, n] {
      for (int i = 0; i < n; ++i) registerAttribute("attr" + std::to_string(i), i, true);
      FireEvent("onattributesadded", {n});
    });
  }

  // Fires n "onimageacquired" events (index, a new child object) and then
  // "onacquiredone", all from one worker thread.
  void fireEventsFromWorker(int n) {
    auto self = std::static_pointer_cast<DemoAPI>(shared_from_this());
    startWorker([self, n] {
      for (int i = 0; i < n; ++i) self->FireEvent("onimageacquired", {i, std::make_shared<ChildAPI>(i)});
      self->FireEvent("onacquiredone", {});
    });
  }

  // Calls the page's function from a worker thread with (value, "worker"),
  // and drops the worker's reference to it there.
  void callBackFromWorker(const FB::JSObjectPtr& fn, const FB::variant& value) {
    FB::JSObjectPtr held = fn;
    startWorker([held, value]() mutable {
      held->InvokeAsync("", {value, "worker"});
      held.reset();
    });
  }

  // Hands the page's object to a worker thread, which lets go of it there.
  void dropFromWorker(const FB::JSObjectPtr& obj) {
    FB::JSObjectPtr held = obj;
    startWorker([held]() mutable { held.reset(); });
  }

  // Calls the kept page function directly from a worker, which the framework
  // refuses; the refusal comes back as "onworkerresult" with its message.
  void callKeptFromWorker() {
    auto self = std::static_pointer_cast<DemoAPI>(shared_from_this());
    FB::JSObjectPtr kept = m_kept;
    startWorker([self, kept] {
      std::string result = "called";
      try {
        if (kept) kept->Invoke("", {1});
      } catch (const FB::script_error& e) {
        result = e.what();
      }
      self->FireEvent("onworkerresult", {result});
    });
  }

 private:
  template <class F>
  void startWorker(F&& f) {
    std::lock_guard<std::mutex> lock(m_workerMutex);
    m_workers.emplace_back(std::forward<F>(f));
  }

  FB::BrowserHostPtr m_host;
  const WindowState* m_window;
  std::thread::id m_browserThread;
  std::shared_ptr<ChildAPI> m_child;
  FB::JSObjectPtr m_kept;
  int m_count = 0;
  std::mutex m_workerMutex;
  std::vector<std::thread> m_workers;
};

class TestPlugin : public FB::PluginCore, public FB::PluginEventSink {
 public:
  FB::JSAPIPtr createJSAPI() override { return std::make_shared<DemoAPI>(m_host, &m_windowState); }
  bool HandleEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) override {
    if (evt->validType<FB::AttachedEvent>()) {
      ++m_windowState.attached;
      m_windowState.window = dynamic_cast<FB::PluginWindowWin*>(source);
    } else if (evt->validType<FB::DetachedEvent>()) {
      ++m_windowState.detached;
      m_windowState.window = nullptr;
    }
    return false;
  }
  void shutdown() override { getRootJSAPI()->shutdown(); }

 private:
  WindowState m_windowState;
};

class TestFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string&) override { return std::make_shared<TestPlugin>(); }
  std::string getMIMEDescription() const override {
    return "application/x-tessivane-test::Framework test plugin;";
  }
  std::vector<std::string> getRegistrationScripts() const override {
    return {"HKCR { NoRemove AppID { '%APPID%' = s 'FireBreathWin' } }",
            "HKCU { NoRemove Software { NoRemove MozillaPlugins {"
            " 'tessivane.test/Framework test' { val Path = s '%MODULE%' } } } }"};
  }
};

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static FB::FactoryBasePtr factory = std::make_shared<TestFactory>();
  return factory;
}
