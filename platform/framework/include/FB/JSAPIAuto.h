// FB::JSAPIAuto: a scripting object whose members are registered by name.
//
//   registerMethod(name, fn)            fn takes the script arguments
//   registerProperty(name, get[, set])  without a setter the property is
//                                       read-only
//   registerAttribute(name, value[, readOnly])  a named value; may be added
//                                       after construction and from any thread
//   make_method(this, &C::f)            wraps a member function: arguments are
//                                       converted to its parameter types
//                                       (FB::variant rules); std::optional and
//                                       FB::variant parameters may be left off
//                                       at the end; too few or too many
//                                       arguments and failed conversions are
//                                       script errors
//   make_property(this, &C::get[, &C::set])
//
// Names are case-sensitive. Every object also has the members
// "addEventListener", "removeEventListener", "attachEvent", "detachEvent",
// "toString" and "valid". Assigning a page function (or null) to an unknown
// name beginning with "on" sets that event's handler; assigning anything else
// to an unknown name adds a writable attribute, as on a plain script object.
// The member table is guarded by a lock; no member runs while it is held.
// Once invalidated, every call, read and write is a script error.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FB/JSAPI.h"

namespace FB {

using MethodFunctor = std::function<variant(const VariantList&)>;
using GetterFunctor = std::function<variant()>;
using SetterFunctor = std::function<void(const variant&)>;

struct PropertyFunctors {
  GetterFunctor get;
  SetterFunctor set;
};

class JSAPIAuto : public JSAPI {
 public:
  explicit JSAPIAuto(const std::string& description = "<JSAPI-Auto Javascript Object>");

  void registerMethod(const std::string& name, MethodFunctor fn);
  void registerProperty(const std::string& name, GetterFunctor get, SetterFunctor set = nullptr);
  void registerProperty(const std::string& name, PropertyFunctors fns);
  void registerAttribute(const std::string& name, const variant& value, bool readOnly = false);
  void unregisterMethod(const std::string& name);
  void unregisterProperty(const std::string& name);
  variant getAttribute(const std::string& name) const;

  bool HasMethod(const std::string& name) const override;
  bool HasProperty(const std::string& name) const override;
  variant Invoke(const std::string& name, const VariantList& args) override;
  variant GetProperty(const std::string& name) override;
  void SetProperty(const std::string& name, const variant& value) override;
  void RemoveProperty(const std::string& name) override;
  std::vector<std::string> getMemberNames() const override;

  virtual std::string ToString() const { return m_description; }

 private:
  enum class Kind { Method, Property, Attribute };
  struct Member {
    Kind kind;
    MethodFunctor method;
    GetterFunctor get;
    SetterFunctor set;
    variant value;
    bool readOnly = false;
  };
  void requireValid() const;
  void addMember(const std::string& name, Member m);
  std::optional<Member> findMember(const std::string& name) const;
  void registerFrameworkMembers();

  std::string m_description;
  mutable std::mutex m_memberMutex;
  std::map<std::string, Member> m_members;
  std::vector<std::string> m_order;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Converts argument i of a script call to the parameter type P; missing
// trailing arguments are allowed for std::optional and FB::variant.
template <class P>
std::decay_t<P> convertArgument(const VariantList& args, size_t i) {
  using D = std::decay_t<P>;
  if (i >= args.size()) {
    if constexpr (std::is_same_v<D, variant> || is_optional<D>::value) return D();
    else throw script_error("Too few arguments");
  }
  try {
    return args[i].convert_cast<D>();
  } catch (const bad_variant_cast& e) {
    throw script_error("Invalid argument " + std::to_string(i + 1) + ": " + e.what());
  }
}

template <class... A, class F, size_t... I>
variant callWithArguments(const F& f, const VariantList& args, std::index_sequence<I...>) {
  if (args.size() > sizeof...(A)) throw script_error("Too many arguments");
  // Arguments are converted in order, so an error names the first bad one.
  std::tuple<std::decay_t<A>...> converted{convertArgument<A>(args, I)...};
  using R = decltype(f(std::get<I>(converted)...));
  if constexpr (std::is_void_v<R>) {
    f(std::get<I>(converted)...);
    return variant();
  } else {
    return variant(f(std::get<I>(converted)...));
  }
}

template <class V>
SetterFunctor makeSetter(std::function<void(V)> set) {
  return [set](const variant& v) {
    try {
      set(v.convert_cast<std::decay_t<V>>());
    } catch (const bad_variant_cast& e) {
      throw script_error(std::string("Invalid value: ") + e.what());
    }
  };
}

}  // namespace detail

template <class C, class R, class... A>
MethodFunctor make_method(C* obj, R (C::*fn)(A...)) {
  return [obj, fn](const VariantList& args) {
    auto call = [obj, fn](auto&&... a) { return (obj->*fn)(a...); };
    return detail::callWithArguments<A...>(call, args, std::index_sequence_for<A...>{});
  };
}

template <class C, class R, class... A>
MethodFunctor make_method(C* obj, R (C::*fn)(A...) const) {
  return [obj, fn](const VariantList& args) {
    auto call = [obj, fn](auto&&... a) { return (obj->*fn)(a...); };
    return detail::callWithArguments<A...>(call, args, std::index_sequence_for<A...>{});
  };
}

template <class C, class R>
PropertyFunctors make_property(C* obj, R (C::*get)()) {
  return {[obj, get] { return variant((obj->*get)()); }, nullptr};
}

template <class C, class R>
PropertyFunctors make_property(C* obj, R (C::*get)() const) {
  return {[obj, get] { return variant((obj->*get)()); }, nullptr};
}

template <class C, class G, class V>
PropertyFunctors make_property(C* obj, G get, void (C::*set)(V)) {
  PropertyFunctors p = make_property(obj, get);
  p.set = detail::makeSetter<V>([obj, set](V v) { (obj->*set)(std::forward<V>(v)); });
  return p;
}

}  // namespace FB
