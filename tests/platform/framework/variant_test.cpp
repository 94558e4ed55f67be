// The conversion rules of FB::variant, as one table of source values against
// the four scalar targets, plus the object kinds and optional values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FB/JSAPIAuto.h"
#include "FB/variant.h"

using FB::variant;

namespace {

// Runs FB::variant values through convert_cast and compares each outcome with what is expected.
// For the scalar targets, attempt turns a success into text and a bad_variant_cast into the marker
// below, so a table row can list values and refusals side by side. Where a text form would hide
// the point, as with optionals, containers and shared objects, the tests compare the converted
// value itself or expect the exception. The tests share no state and can run in any order.
constexpr const char* kRefused = "<refused>";

// Catches only the conversion's own exception, so that any other one still fails the test. Strings
// come back in single quotes, which keeps the string '3' apart from the number 3.
template <class T>
std::string attempt(const variant& v) {
  try {
    T r = v.convert_cast<T>();
    // The branches are discarded at compile time because a std::string cannot be cast to double.
    // Without its own branch a bool would print as a number.
    if constexpr (std::is_same_v<T, bool>) return r ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::string>) return "'" + r + "'";
    else return FB::conversions::format_double(static_cast<double>(r));
  } catch (const FB::bad_variant_cast&) {
    return kRefused;
  }
}

struct Row {
  const char* name;
  variant value;
  const char* asBool;
  const char* asInt;
  const char* asDouble;
  const char* asString;
};

TEST(VariantConversion, TableOfScalarRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fractions are cut toward zero (-1.5 gives -1), and a number outside int is refused, not
  // wrapped. Text must be a number as a whole: ' 3 ' passes, '3abc' does not. The number 3 is
  // true, yet the string '3' is no bool.
  const Row rows[] = {
      {"undefined", variant(), "false", kRefused, kRefused, kRefused},
      {"null", variant(FB::FBNull{}), "false", kRefused, kRefused, kRefused},
      {"true", variant(true), "true", "1", "1", "'true'"},
      {"false", variant(false), "false", "0", "0", "'false'"},
      {"0", variant(0), "false", "0", "0", "'0'"},
      {"3", variant(3), "true", "3", "3", "'3'"},
      {"1.5", variant(1.5), "true", "1", "1.5", "'1.5'"},
      {"-1.5", variant(-1.5), "true", "-1", "-1.5", "'-1.5'"},
      {"3.0", variant(3.0), "true", "3", "3", "'3'"},
      {"NaN", variant(nan), "false", kRefused, "NaN", "'NaN'"},
      {"1e10", variant(1e10), "true", kRefused, "10000000000", "'10000000000'"},
      {"'3'", variant("3"), kRefused, "3", "3", "'3'"},
      {"' 3 '", variant(" 3 "), kRefused, "3", "3", "' 3 '"},
      {"'1.5'", variant("1.5"), kRefused, "1", "1.5", "'1.5'"},
      {"'1e2'", variant("1e2"), kRefused, "100", "100", "'1e2'"},
      {"'abc'", variant("abc"), kRefused, kRefused, kRefused, "'abc'"},
      {"'3abc'", variant("3abc"), kRefused, kRefused, kRefused, "'3abc'"},
      {"''", variant(""), "false", kRefused, kRefused, "''"},
      {"'true'", variant("true"), "true", kRefused, kRefused, "'true'"},
      {"'FALSE'", variant("FALSE"), "false", kRefused, kRefused, "'FALSE'"},
      {"'1'", variant("1"), "true", "1", "1", "'1'"},
      {"map", variant(FB::VariantMap{{"a", 1}}), kRefused, kRefused, kRefused, kRefused},
      {"list", variant(FB::VariantList{1, 2}), kRefused, kRefused, kRefused, kRefused},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(attempt<bool>(r.value), r.asBool);
    EXPECT_EQ(attempt<int>(r.value), r.asInt);
    EXPECT_EQ(attempt<double>(r.value), r.asDouble);
    EXPECT_EQ(attempt<std::string>(r.value), r.asString);
  }
}

TEST(VariantConversion, IntegerRangesFollowTheTargetType) {
  // This is 2147483648, one above the largest int; the next line takes the smallest int, which
  // still fits.
  EXPECT_EQ(attempt<int>(variant(int64_t(1) << 31)), kRefused);
  EXPECT_EQ(attempt<int>(variant(-2147483648.0)), "-2147483648");
  EXPECT_EQ(attempt<unsigned>(variant(-1)), kRefused);
  EXPECT_EQ(variant(0x80000000u).convert_cast<uint32_t>(), 0x80000000u);
  EXPECT_EQ(attempt<int16_t>(variant(40000)), kRefused);
  EXPECT_EQ(attempt<int64_t>(variant(1e19)), kRefused);
}

TEST(VariantConversion, OptionalTakesNoValueFromUndefinedAndNull) {
  EXPECT_FALSE(variant().convert_cast<std::optional<int>>());
  EXPECT_FALSE(variant(FB::FBNull{}).convert_cast<std::optional<int>>());
  EXPECT_EQ(variant("7").convert_cast<std::optional<int>>(), 7);
  // Only a missing value gives an empty optional; a value that cannot be converted throws.
  EXPECT_THROW(variant("x").convert_cast<std::optional<int>>(), FB::bad_variant_cast);
}

TEST(VariantConversion, ContainersConvertElementWise) {
  variant list(FB::VariantList{1, "2", 3.9});
  EXPECT_EQ(list.convert_cast<std::vector<int>>(), (std::vector<int>{1, 2, 3}));
  // One bad element refuses the whole list.
  EXPECT_THROW(variant(FB::VariantList{1, "x"}).convert_cast<std::vector<int>>(), FB::bad_variant_cast);
  variant map(FB::VariantMap{{"b", 2}, {"a", true}});
  auto m = map.convert_cast<std::map<std::string, std::string>>();
  EXPECT_EQ(m.begin()->first, "a");  // sorted by key
  EXPECT_EQ(m["a"], "true");
  EXPECT_THROW(map.convert_cast<FB::VariantList>(), FB::bad_variant_cast);
}

// Both classes are empty, so nothing but their type can tell them apart.
struct Dog : FB::JSAPIAuto {};
struct Cat : FB::JSAPIAuto {};

TEST(VariantConversion, OwnObjectsAreRecognisedByClassOnly) {
  auto dog = std::make_shared<Dog>();
  variant v(dog);
  EXPECT_TRUE(v.is_of_type<std::shared_ptr<Dog>>());
  EXPECT_FALSE(v.is_of_type<std::shared_ptr<Cat>>());
  EXPECT_EQ(v.convert_cast<std::shared_ptr<Dog>>(), dog);
  EXPECT_EQ(v.convert_cast<FB::JSAPIPtr>(), dog);
  EXPECT_THROW(v.convert_cast<std::shared_ptr<Cat>>(), FB::bad_variant_cast);
  EXPECT_THROW(variant(FB::VariantMap{}).convert_cast<std::shared_ptr<Dog>>(), FB::bad_variant_cast);
  EXPECT_TRUE(variant(std::shared_ptr<Dog>()).is_null());
}

}  // namespace
