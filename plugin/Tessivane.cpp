// The plug-in object.
#include "plugin/Tessivane.h"

#include "plugin/AllowedDomains.h"
#include "plugin/DeniedAPI.h"
#include "plugin/ScanAPI.h"
#include "plugin/TessivaneAPI.h"
#include "scanlib/log.h"

#include <windows.h>

namespace {

// The window at the top of the chain of parents and owners.
HWND RootOwnerOf(HWND hwnd) {
  // GetParent gives a child's parent and a popup's owner, so the walk passes through both kinds of
  // link; the last window before null is the answer. A null start stays null.
  for (HWND up = hwnd ? GetParent(hwnd) : nullptr; up; up = GetParent(up)) hwnd = up;
  return hwnd;
}

// The address of the embedding page, or empty when the browser gives none:
// the document origin the browser reports, and only when it reports none the
// page's window.location (which page script can replace with its own).
std::string PageAddress(const FB::BrowserHostPtr& host) {
  if (!host) return {};
  std::string origin = host->getDocumentOrigin();
  if (!origin.empty()) return origin;
  try {
    FB::JSObjectPtr window = host->getDOMWindow();
    if (!window) return {};
    FB::variant location = window->GetProperty("location");
    // The location can arrive as a map, a script object or a plain string; any other type falls
    // through to the empty address.
    if (location.is_of_type<FB::VariantMap>()) {
      const FB::VariantMap& m = location.cast<FB::VariantMap>();
      auto it = m.find("href");
      return it == m.end() ? std::string() : it->second.convert_cast<std::string>();
    }
    if (location.is_of_type<FB::JSObjectPtr>())
      return location.cast<FB::JSObjectPtr>()->GetProperty("href").convert_cast<std::string>();
    if (location.is_of_type<std::string>()) return location.cast<std::string>();
  } catch (const std::exception& e) {
    // A throw while reading the location or converting its href ends as an empty address, which
    // the caller still puts to the domain check.
    LogPrintf("**page address: %s\n", e.what());
  }
  return {};
}

}  // namespace

Tessivane::Tessivane() = default;

Tessivane::~Tessivane() {
  releaseRootJSAPI();
  if (m_host) m_host->DoDeferredRelease();
}

bool Tessivane::HandlePluginEvent(FB::PluginEvent* evt, FB::PluginEventSource* source) {
  // A null source fails the cast as well, so it is answered like an event from something that is
  // not a window.
  if (!evt || !dynamic_cast<FB::PluginWindow*>(source)) return false;
  if (evt->validType<FB::MouseDownEvent>() || evt->validType<FB::MouseUpEvent>() ||
      evt->validType<FB::MouseMoveEvent>() || evt->validType<FB::AttachedEvent>() ||
      evt->validType<FB::DetachedEvent>())
    return IgnoreEvent(evt, source);
  return false;
}

void Tessivane::OnWindowSet(FB::PluginWindow* win) {
  FB::PluginCore::SetWindow(win);
  auto* w = dynamic_cast<FB::PluginWindowWin*>(win);
  // A window that is not a PluginWindowWin leaves null here, so readers of BrowserRootWindow must
  // expect it.
  m_rootWindow = w ? RootOwnerOf(w->getHWND()) : nullptr;
}

void Tessivane::ClearWindow() {
  // Cleared before the base class drops the window, so other threads stop getting the old handle
  // first.
  m_rootWindow = nullptr;
  FB::PluginCore::ClearWindow();
}

void Tessivane::onPluginReady() {
  LogPrintf("onPluginReady\n");
  LogHeader();
}

void Tessivane::shutdown() {
  LogPrintf("Tessivane::shutdown\n");
  // For a refused page the root is a DeniedAPI: the cast gives null and there is no scan object to
  // stop.
  auto root = std::dynamic_pointer_cast<TessivaneAPI>(getRootJSAPI());
  if (root && root->GetScan()) root->GetScan()->shutdown();
}

FB::JSAPIPtr Tessivane::CreateRootObject() {
  std::string address = PageAddress(m_host);
  if (!OriginIsAllowed(address, LoadAllowedDomains())) {
    std::string origin = PageOriginText(address);
    LogPrintf("**page origin '%s' is not in the allowed domains\n", origin.c_str());
    return std::make_shared<DeniedAPI>(origin);
  }
  // shared_from_this needs a shared_ptr already owning this object, as MakeTessivane provides; it
  // cannot be called from the constructor.
  auto self = std::static_pointer_cast<Tessivane>(shared_from_this());
  return std::make_shared<TessivaneAPI>(self, m_host);
}

TessivanePtr MakeTessivane() { return std::make_shared<Tessivane>(); }
