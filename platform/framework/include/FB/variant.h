// FB::variant: the value that crosses between page scripts and the plug-in.
//
//   kinds       empty (undefined), null, bool, integer, double, UTF-8 string,
//               VariantMap (sorted by key), VariantList, a browser script object
//               (JSObjectPtr) and one of our own scripting objects (JSAPIPtr)
//   building    implicit constructors from every kind and from the C++ integer
//               and floating types; shared_ptr of any JSAPI class
//   reading     is_of_type<T>(), cast<T>() (exact kind), convert_cast<T>()
//               (with the conversion rules below); failures throw
//               bad_variant_cast, which the bridge reports as a script error
//
// Conversion rules, decided once (convert_cast<T>):
//   to bool    bool; numbers are true when not 0 (NaN is false); the strings
//              "true"/"1" and "false"/"0"/"" (letter case ignored); undefined
//              and null are false; anything else is refused.
//   to int     integers in range; finite doubles truncated toward zero when
//              the result is in range; bool as 0/1; a string that is a whole
//              number literal (blanks around it allowed) by the same rules;
//              undefined, null, maps, lists, objects are refused.
//   to double  numbers; bool as 0/1; a numeric string; the rest refused.
//   to string  strings; bool as "true"/"false"; integers in decimal; doubles
//              as the shortest text that reads back the same ("1.5", "3");
//              undefined, null, maps, lists, objects are refused.
//   to map / list   only a map / a list (script objects arrive already copied).
//   to our objects  only an object of the wanted class (checked with a
//              dynamic cast, never cast blindly).
//   std::optional<T>  undefined and null give no value, anything else is T.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace FB {

class JSAPI;
class JSObject;
class variant;

using VariantMap = std::map<std::string, variant>;
using VariantList = std::vector<variant>;
using JSAPIPtr = std::shared_ptr<JSAPI>;
using JSAPIWeakPtr = std::weak_ptr<JSAPI>;
using JSObjectPtr = std::shared_ptr<JSObject>;

struct FBVoid {
  bool operator==(const FBVoid&) const { return true; }
};
struct FBNull {
  bool operator==(const FBNull&) const { return true; }
};

struct bad_variant_cast : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class variant {
 public:
  using Storage = std::variant<FBVoid, FBNull, bool, int64_t, double, std::string, VariantMap, VariantList,
                               JSObjectPtr, JSAPIPtr>;

  variant() = default;
  variant(FBVoid) {}
  variant(FBNull n) : m_v(n) {}
  variant(bool b) : m_v(b) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  variant(T i) : m_v(static_cast<int64_t>(i)) {}
  variant(float d) : m_v(static_cast<double>(d)) {}
  variant(double d) : m_v(d) {}
  variant(const char* s) : m_v(std::string(s ? s : "")) {}
  variant(std::string s) : m_v(std::move(s)) {}
  variant(VariantMap m) : m_v(std::move(m)) {}
  variant(VariantList l) : m_v(std::move(l)) {}
  variant(JSObjectPtr o);
  template <class T, std::enable_if_t<std::conjunction_v<std::negation<std::is_same<T, JSObject>>,
                                                         std::is_base_of<JSAPI, T>>, int> = 0>
  variant(std::shared_ptr<T> p) : variant(JSAPIPtr(std::move(p)), 0) {}
  template <class T>
  variant(const std::vector<T>& v) : m_v(VariantList(v.begin(), v.end())) {}
  template <class T, std::enable_if_t<!std::is_same_v<T, variant>, int> = 0>
  variant(const std::map<std::string, T>& m) : m_v(VariantMap(m.begin(), m.end())) {}

  bool empty() const { return std::holds_alternative<FBVoid>(m_v); }
  bool is_null() const { return std::holds_alternative<FBNull>(m_v); }
  // A short name of the kind held, for messages: "undefined", "null", "bool",
  // "int", "double", "string", "map", "list", "object", "plugin object".
  const char* kind_name() const;

  template <class T>
  bool is_of_type() const {
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long> || std::is_same_v<T, int64_t>)
      return std::holds_alternative<int64_t>(m_v);
    else if constexpr (std::is_base_of_v<JSAPI, typename pointee<T>::type>)
      return std::holds_alternative<JSAPIPtr>(m_v) &&
             (std::is_same_v<T, JSAPIPtr> ||
              std::dynamic_pointer_cast<typename pointee<T>::type>(std::get<JSAPIPtr>(m_v)) != nullptr);
    else
      return std::holds_alternative<T>(m_v);
  }

  // The value held, of exactly that kind; bad_variant_cast otherwise.
  template <class T>
  const T& cast() const {
    if (auto* p = std::get_if<T>(&m_v)) return *p;
    throw bad_variant_cast(std::string("expected ") + kind_of<T>() + ", got " + kind_name());
  }

  template <class T>
  T convert_cast() const {
    return converter<T>::get(*this);
  }

  const Storage& storage() const { return m_v; }
  bool operator==(const variant& o) const { return m_v == o.m_v; }

 private:
  variant(JSAPIPtr p, int);
  template <class T>
  struct pointee {
    using type = void;
  };
  template <class T>
  struct pointee<std::shared_ptr<T>> {
    using type = T;
  };
  template <class T>
  static const char* kind_of();

  template <class T, class = void>
  struct converter;

  Storage m_v;

  friend struct conversions;
};

// The scalar conversions, in variant.cpp.
struct conversions {
  static bool to_bool(const variant& v);
  static int64_t to_int64(const variant& v, int64_t lo, int64_t hi);
  static double to_double(const variant& v);
  static std::string to_string(const variant& v);
  static std::string format_double(double d);
};

template <class T, class>
struct variant::converter {
  static T get(const variant& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return conversions::to_bool(v);
    } else if constexpr (std::is_integral_v<T>) {
      using L = std::numeric_limits<T>;
      constexpr int64_t hi =
          (std::is_unsigned_v<T> && sizeof(T) >= 8) ? INT64_MAX : static_cast<int64_t>(L::max());
      return static_cast<T>(conversions::to_int64(v, static_cast<int64_t>(L::min()), hi));
    } else if constexpr (std::is_floating_point_v<T>) {
      return static_cast<T>(conversions::to_double(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
      return conversions::to_string(v);
    } else if constexpr (std::is_same_v<T, variant>) {
      return v;
    } else if constexpr (std::is_same_v<T, VariantMap> || std::is_same_v<T, VariantList> ||
                         std::is_same_v<T, JSObjectPtr> || std::is_same_v<T, JSAPIPtr>) {
      return v.cast<T>();
    } else if constexpr (std::is_base_of_v<JSAPI, typename pointee<T>::type>) {
      auto p = std::dynamic_pointer_cast<typename pointee<T>::type>(v.cast<JSAPIPtr>());
      if (!p) throw bad_variant_cast("the object is not of the expected class");
      return p;
    } else {
      static_assert(sizeof(T) == 0, "no conversion of FB::variant to this type");
    }
  }
};

template <class T>
struct variant::converter<std::optional<T>> {
  static std::optional<T> get(const variant& v) {
    if (v.empty() || v.is_null()) return std::nullopt;
    return v.convert_cast<T>();
  }
};

template <class T>
struct variant::converter<std::vector<T>, std::enable_if_t<!std::is_same_v<T, variant>>> {
  static std::vector<T> get(const variant& v) {
    std::vector<T> out;
    for (const auto& e : v.cast<VariantList>()) out.push_back(e.template convert_cast<T>());
    return out;
  }
};

template <class T>
struct variant::converter<std::map<std::string, T>, std::enable_if_t<!std::is_same_v<T, variant>>> {
  static std::map<std::string, T> get(const variant& v) {
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.cast<VariantMap>()) out.emplace(k, e.template convert_cast<T>());
    return out;
  }
};

template <class T>
const char* variant::kind_of() {
  if constexpr (std::is_same_v<T, FBVoid>) return "undefined";
  else if constexpr (std::is_same_v<T, FBNull>) return "null";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int64_t>) return "int";
  else if constexpr (std::is_same_v<T, double>) return "double";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, VariantMap>) return "map";
  else if constexpr (std::is_same_v<T, VariantList>) return "list";
  else if constexpr (std::is_same_v<T, JSObjectPtr>) return "object";
  else if constexpr (std::is_same_v<T, JSAPIPtr>) return "plugin object";
  else return "value";
}

}  // namespace FB
