// FB::JSAPIAuto: the member table and the framework's own members.
#include "FB/JSAPIAuto.h"

#include <algorithm>

namespace FB {

namespace {

// "imageacquired" -> "onimageacquired" (addEventListener names carry no prefix).
std::string withOnPrefix(const std::string& type) { return "on" + type; }

// Needs at least one character after the prefix: "onload" passes, "on" alone does not.
bool isEventName(const std::string& name) { return name.size() > 2 && name.compare(0, 2, "on") == 0; }

}  // namespace

JSAPIAuto::JSAPIAuto(const std::string& description) : m_description(description) { registerFrameworkMembers(); }

void JSAPIAuto::registerFrameworkMembers() {
  // The type "click" is stored as "onclick", the form attachEvent receives directly, so both
  // routes share one set of listeners. The optional third argument is accepted but has no effect.
  registerMethod("addEventListener", [this](const VariantList& a) {
    if (a.size() < 2 || a.size() > 3) throw script_error("addEventListener takes (type, listener[, capture])");
    registerEventMethod(withOnPrefix(a[0].convert_cast<std::string>()), a[1].convert_cast<JSObjectPtr>());
    return variant();
  });
  registerMethod("removeEventListener", [this](const VariantList& a) {
    if (a.size() < 2 || a.size() > 3) throw script_error("removeEventListener takes (type, listener[, capture])");
    unregisterEventMethod(withOnPrefix(a[0].convert_cast<std::string>()), a[1].convert_cast<JSObjectPtr>());
    return variant();
  });
  registerMethod("attachEvent", [this](const VariantList& a) {
    if (a.size() != 2) throw script_error("attachEvent takes (name, listener)");
    registerEventMethod(a[0].convert_cast<std::string>(), a[1].convert_cast<JSObjectPtr>());
    return variant(true);
  });
  registerMethod("detachEvent", [this](const VariantList& a) {
    if (a.size() != 2) throw script_error("detachEvent takes (name, listener)");
    unregisterEventMethod(a[0].convert_cast<std::string>(), a[1].convert_cast<JSObjectPtr>());
    return variant();
  });
  registerMethod("toString", [this](const VariantList&) { return variant(ToString()); });
  registerProperty("valid", [this] { return variant(isValid()); });
}

// Adds a member or replaces the one of that name. Only a new name is appended to m_order, so
// m_order lists each key of m_members once, and a replaced member keeps its place.
void JSAPIAuto::addMember(const std::string& name, Member m) {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  auto [it, inserted] = m_members.insert_or_assign(name, std::move(m));
  (void)it;
  if (inserted) m_order.push_back(name);
}

void JSAPIAuto::registerMethod(const std::string& name, MethodFunctor fn) {
  addMember(name, Member{Kind::Method, std::move(fn), nullptr, nullptr, variant(), true});
}

void JSAPIAuto::registerProperty(const std::string& name, GetterFunctor get, SetterFunctor set) {
  // Must be read before std::move(set) hands the setter on. Without a setter the property is
  // read-only, and SetProperty refuses it before it would call an empty function.
  bool ro = !set;
  addMember(name, Member{Kind::Property, nullptr, std::move(get), std::move(set), variant(), ro});
}

void JSAPIAuto::registerProperty(const std::string& name, PropertyFunctors fns) {
  registerProperty(name, std::move(fns.get), std::move(fns.set));
}

void JSAPIAuto::registerAttribute(const std::string& name, const variant& value, bool readOnly) {
  addMember(name, Member{Kind::Attribute, nullptr, nullptr, nullptr, value, readOnly});
}

void JSAPIAuto::unregisterMethod(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  auto it = m_members.find(name);
  if (it == m_members.end() || it->second.kind != Kind::Method) return;
  m_members.erase(it);
  // The find cannot miss, since addMember put the name into both containers under this same mutex.
  m_order.erase(std::find(m_order.begin(), m_order.end(), name));
}

void JSAPIAuto::unregisterProperty(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  auto it = m_members.find(name);
  // Accepts properties and attributes alike; a method or an unknown name is silently left alone.
  if (it == m_members.end() || it->second.kind == Kind::Method) return;
  m_members.erase(it);
  m_order.erase(std::find(m_order.begin(), m_order.end(), name));
}

// Returns a copy, so callers run its functors without holding m_memberMutex. A method may
// therefore add or remove members, even itself, without deadlock or losing the function being run.
std::optional<JSAPIAuto::Member> JSAPIAuto::findMember(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  auto it = m_members.find(name);
  if (it == m_members.end()) return std::nullopt;
  return it->second;
}

variant JSAPIAuto::getAttribute(const std::string& name) const {
  auto m = findMember(name);
  return m && m->kind == Kind::Attribute ? m->value : variant();
}

bool JSAPIAuto::HasMethod(const std::string& name) const {
  auto m = findMember(name);
  return m && m->kind == Kind::Method;
}

bool JSAPIAuto::HasProperty(const std::string& name) const {
  auto m = findMember(name);
  if (m) return m->kind != Kind::Method;
  // An event name with no table entry counts as a property only while a handler is set for it.
  return isEventName(name) && getEventHandler(name) != nullptr;
}

void JSAPIAuto::requireValid() const {
  if (!isValid()) throw script_error("The object is no longer valid");
}

variant JSAPIAuto::Invoke(const std::string& name, const VariantList& args) {
  requireValid();
  auto m = findMember(name);
  // A property or attribute of this name is rejected just like an unknown name, even if its value
  // is a function.
  if (!m || m->kind != Kind::Method) throw invalid_member(name);
  return m->method(args);
}

variant JSAPIAuto::GetProperty(const std::string& name) {
  requireValid();
  auto m = findMember(name);
  // Table members take precedence over event handlers. An unknown name reads as an empty variant
  // rather than an error, and so does the name of a method.
  if (!m) {
    if (isEventName(name)) return variant(getEventHandler(name));
    return variant();
  }
  switch (m->kind) {
    case Kind::Property: return m->get();
    case Kind::Attribute: return m->value;
    case Kind::Method: break;
  }
  return variant();
}

void JSAPIAuto::SetProperty(const std::string& name, const variant& value) {
  requireValid();
  auto m = findMember(name);
  if (!m) {
    // Null or empty clears the handler. Other values fall through and are stored as an ordinary
    // attribute.
    if (isEventName(name) && (value.is_of_type<JSObjectPtr>() || value.is_null() || value.empty())) {
      setEventHandler(name, value.is_of_type<JSObjectPtr>() ? value.cast<JSObjectPtr>() : nullptr);
      return;
    }
    // Assigning to an unknown name creates a writable attribute, which RemoveProperty can delete
    // again.
    registerAttribute(name, value, false);
    return;
  }
  // Methods are registered as read-only too, so this test has to come first for its message to
  // appear.
  if (m->kind == Kind::Method) throw script_error("Cannot assign to method " + name);
  if (m->readOnly) throw script_error("Property " + name + " is read-only");
  if (m->kind == Kind::Property) {
    m->set(value);
    return;
  }
  // A writable attribute: replace the value unless it was removed meanwhile.
  std::lock_guard<std::mutex> lock(m_memberMutex);
  // Looked up again because m is a copy and the lock was released after findMember; writing to m
  // would change nothing in the table.
  auto it = m_members.find(name);
  if (it != m_members.end() && it->second.kind == Kind::Attribute) it->second.value = value;
}

void JSAPIAuto::RemoveProperty(const std::string& name) {
  auto m = findMember(name);
  // Only writable attributes can be removed this way; properties, methods and read-only attributes
  // stay.
  if (!m || m->kind != Kind::Attribute || m->readOnly) throw script_error("Cannot remove property " + name);
  unregisterProperty(name);
}

std::vector<std::string> JSAPIAuto::getMemberNames() const {
  std::lock_guard<std::mutex> lock(m_memberMutex);
  // The order is that of first registration, so the framework's own members, added in the
  // constructor, come first.
  return m_order;
}

}  // namespace FB
