// FB::variant: construction of the object kinds and the scalar conversions
// (the rules are listed in FB/variant.h).
#include "FB/variant.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "FB/JSAPI.h"
#include "FB/JSObject.h"

namespace FB {

// Stores script values as one of several kinds and converts between the scalar ones. The two
// constructors turn a null pointer into FBNull, so neither stores an empty object. Each conversion
// tests the stored kinds in turn and returns at the first match; a kind it does not handle ends in
// refuse(), which throws bad_variant_cast naming the kind and the target. Text becomes a number
// through trimmed() and parseNumber(), and numbers become text through format_double().
variant::variant(JSObjectPtr o) {
  if (o) m_v = std::move(o);
  else m_v = FBNull{};
}

variant::variant(JSAPIPtr p, int) {
  if (p) m_v = std::move(p);
  else m_v = FBNull{};
}

const char* variant::kind_name() const {
  // The order must match the alternatives of Storage, because index() selects the name. The
  // assertion below checks only the number of entries, so reordering Storage without this table
  // compiles and gives wrong names.
  static const char* const names[] = {"undefined", "null", "bool",   "int",    "double",
                                      "string",    "map",  "list",   "object", "plugin object"};
  static_assert(std::variant_size_v<Storage> == sizeof(names) / sizeof(names[0]));
  return names[m_v.index()];
}

namespace {

[[noreturn]] void refuse(const variant& v, const char* target) {
  throw bad_variant_cast(std::string("cannot convert ") + v.kind_name() + " to " + target);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A whole numeric literal: decimal, with optional sign, fraction and exponent.
bool parseNumber(const std::string& text, double& out) {
  std::string t = trimmed(text);
  if (t.empty()) return false;
  const char* first = t.data();
  // from_chars takes no leading plus sign, so it is skipped here. A lone "+" leaves an empty
  // range, which from_chars reports as an error.
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), out);
  // The parse must use up the whole text: "12px" stops at "p" and is refused, while " 12 " passes
  // because it was trimmed first.
  return ec == std::errc() && end == t.data() + t.size();
}

bool equalsNoCase(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

}  // namespace

bool conversions::to_bool(const variant& v) {
  const auto& s = v.storage();
  if (std::holds_alternative<FBVoid>(s) || std::holds_alternative<FBNull>(s)) return false;
  if (auto* b = std::get_if<bool>(&s)) return *b;
  if (auto* i = std::get_if<int64_t>(&s)) return *i != 0;
  if (auto* d = std::get_if<double>(&s)) return *d != 0 && !std::isnan(*d);
  if (auto* str = std::get_if<std::string>(&s)) {
    std::string t = trimmed(*str);
    // Only these spellings count, in either case for the words: " TRUE " gives true and blank text
    // gives false, but "yes" or "2" falls through to refuse().
    if (t.empty() || t == "0" || equalsNoCase(t, "false")) return false;
    if (t == "1" || equalsNoCase(t, "true")) return true;
  }
  refuse(v, "bool");
}

int64_t conversions::to_int64(const variant& v, int64_t lo, int64_t hi) {
  const auto& s = v.storage();
  double d;
  if (auto* b = std::get_if<bool>(&s)) return *b ? 1 : 0;
  if (auto* i = std::get_if<int64_t>(&s)) {
    if (*i < lo || *i > hi) throw bad_variant_cast("integer " + std::to_string(*i) + " out of range");
    return *i;
  }
  if (auto* p = std::get_if<double>(&s)) {
    d = *p;
  } else if (auto* str = std::get_if<std::string>(&s)) {
    if (!parseNumber(*str, d)) throw bad_variant_cast("'" + *str + "' is not a number");
  } else {
    refuse(v, "int");
  }
  // A NaN would pass both range comparisons below, and casting it to an integer is undefined, so
  // it has to be stopped here.
  if (!std::isfinite(d)) throw bad_variant_cast("not a finite number");
  // The fraction is dropped towards zero before the range check, so 255.9 still fits an upper
  // bound of 255. INT64_MAX rounds up to 2^63 as a double, so the plain comparison would let 2^63
  // itself through; the extra test for that bound refuses it.
  double t = std::trunc(d);
  // Compare in double: lo and hi are exact powers-of-two bounds or smaller.
  if (t < static_cast<double>(lo) || t > static_cast<double>(hi) || (hi == INT64_MAX && t >= 9223372036854775808.0))
    throw bad_variant_cast("number " + format_double(d) + " out of range");
  return static_cast<int64_t>(t);
}

double conversions::to_double(const variant& v) {
  const auto& s = v.storage();
  if (auto* b = std::get_if<bool>(&s)) return *b ? 1.0 : 0.0;
  if (auto* i = std::get_if<int64_t>(&s)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&s)) return *d;
  if (auto* str = std::get_if<std::string>(&s)) {
    double d;
    if (!parseNumber(*str, d)) throw bad_variant_cast("'" + *str + "' is not a number");
    return d;
  }
  refuse(v, "double");
}

std::string conversions::format_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
  // Whole numbers below 1e15 print without fraction or exponent, so 3.0 gives "3". The limit also
  // keeps the cast within int64_t.
  if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits in 32 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, ec == std::errc() ? end : buf);
}

std::string conversions::to_string(const variant& v) {
  const auto& s = v.storage();
  if (auto* str = std::get_if<std::string>(&s)) return *str;
  if (auto* b = std::get_if<bool>(&s)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&s)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&s)) return format_double(*d);
  refuse(v, "string");
}

}  // namespace FB
