// JSAPIAuto: members by name, argument conversion and counts, read-only
// properties, attributes added from other threads, handler properties.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FB/JSAPIAuto.h"

namespace {

// Drives a scripting object the way a page would, by member name and with loosely typed values.
// Demo registers its methods and properties in its constructor, and the tests reach them through
// Invoke, GetProperty and SetProperty, where values are converted to the C++ types. Refusals come
// out as FB::script_error, which errorOf turns into text to compare. One test adds attributes
// while another thread reads, and the last shows that an invalidated object refuses further use.
class Demo : public FB::JSAPIAuto {
 public:
  Demo() {
    registerMethod("add", FB::make_method(this, &Demo::add));
    registerMethod("greet", FB::make_method(this, &Demo::greet));
    registerMethod("count", FB::make_method(this, &Demo::count));
    registerProperty("dpi", FB::make_property(this, &Demo::get_dpi, &Demo::set_dpi));
    // Registered without a setter, which makes it read-only to scripts.
    registerProperty("version", FB::make_property(this, &Demo::get_version));
  }
  int add(int a, int b) { return a + b; }
  // An argument left out arrives as an empty optional, so {"bo"} gives "hi bo" and {"bo", "!"}
  // gives "hi bo!".
  std::string greet(const std::string& who, const std::optional<std::string>& suffix) {
    return "hi " + who + suffix.value_or("");
  }
  // A variant parameter may also be left out: it then arrives empty, and -1 reports that.
  int count(const FB::variant& v) { return v.empty() ? -1 : 1; }
  double get_dpi() const { return m_dpi; }
  void set_dpi(double d) { m_dpi = d; }
  int get_version() const { return 241; }

 private:
  double m_dpi = -1.0;
};

// Returns an empty string when nothing was thrown, so a call that wrongly succeeds fails the
// message checks. Other exception types pass through.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FB::script_error& e) {
    return e.what();
  }
  return "";
}

TEST(JSAPIAuto, MethodsConvertTheirArguments) {
  Demo d;
  EXPECT_EQ(d.Invoke("add", {2, "3"}).convert_cast<int>(), 5);
  // 1.5 is cut to 1 and true counts as 1, giving 2.
  EXPECT_EQ(d.Invoke("add", {1.5, true}).convert_cast<int>(), 2);
  EXPECT_EQ(d.Invoke("greet", {"bo"}).convert_cast<std::string>(), "hi bo");
  EXPECT_EQ(d.Invoke("greet", {"bo", "!"}).convert_cast<std::string>(), "hi bo!");
  EXPECT_EQ(d.Invoke("count", {}).convert_cast<int>(), -1);
}

TEST(JSAPIAuto, WrongCallsAreScriptErrors) {
  Demo d;
  EXPECT_EQ(errorOf([&] { d.Invoke("add", {1}); }), "Too few arguments");
  EXPECT_EQ(errorOf([&] { d.Invoke("add", {1, 2, 3}); }), "Too many arguments");
  // The message counts arguments from 1, so the bad second one is "argument 2".
  EXPECT_NE(errorOf([&] { d.Invoke("add", {1, "x"}); }).find("Invalid argument 2"), std::string::npos);
  // An empty value does not convert to int, although count accepts one for its variant.
  EXPECT_NE(errorOf([&] { d.Invoke("add", {FB::variant(), 1}); }).find("Invalid argument 1"), std::string::npos);
  EXPECT_NE(errorOf([&] { d.Invoke("Add", {1, 2}); }).find("No such member"), std::string::npos);
  EXPECT_NE(errorOf([&] { d.SetProperty("version", 3); }).find("read-only"), std::string::npos);
  EXPECT_NE(errorOf([&] { d.SetProperty("dpi", "high"); }).find("Invalid value"), std::string::npos);
  EXPECT_NE(errorOf([&] { d.SetProperty("add", 1); }).find("method"), std::string::npos);
}

TEST(JSAPIAuto, NamesAreCaseSensitive) {
  Demo d;
  // The string is converted to the setter's double, so the property reads back as the number 300.
  d.SetProperty("dpi", "300");
  EXPECT_EQ(d.GetProperty("dpi").convert_cast<double>(), 300.0);
  EXPECT_TRUE(d.HasProperty("dpi"));
  EXPECT_FALSE(d.HasProperty("DPI"));
  EXPECT_TRUE(d.HasMethod("add"));
  EXPECT_FALSE(d.HasMethod("ADD"));
  d.SetProperty("DPI", 1);  // a new attribute of its own
  EXPECT_EQ(d.GetProperty("dpi").convert_cast<double>(), 300.0);
  EXPECT_EQ(d.GetProperty("DPI").convert_cast<int>(), 1);
}

TEST(JSAPIAuto, AttributesAddedFromAnotherThreadWhileScriptsRead) {
  Demo d;
  // The third argument makes the attribute read-only; newSheet below omits it and can be written.
  d.registerAttribute("sheetNo", 4, true);
  EXPECT_NE(errorOf([&] { d.SetProperty("sheetNo", 5); }).find("read-only"), std::string::npos);
  std::atomic<bool> stop{false};
  // The results are ignored, as these calls only have to overlap with the additions. "front" is
  // not registered, so the lookup that finds nothing runs too.
  std::thread reader([&] {
    while (!stop) {
      d.HasProperty("front");
      d.getMemberNames();
      d.GetProperty("sheetNo");
    }
  });
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) d.registerAttribute("attr" + std::to_string(i), i);
  });
  // The writer is joined before stop is set, so the reader keeps going until the last attribute is
  // in.
  writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(d.GetProperty("attr199").convert_cast<int>(), 199);
  auto names = d.getMemberNames();
  EXPECT_EQ(names.back(), "attr199");  // in the order they were added
  d.registerAttribute("newSheet", true);
  d.SetProperty("newSheet", false);
  EXPECT_FALSE(d.GetProperty("newSheet").convert_cast<bool>());
}

TEST(JSAPIAuto, FrameworkMembersAndInvalidation) {
  Demo d;
  EXPECT_EQ(d.Invoke("toString", {}).convert_cast<std::string>(), "<JSAPI-Auto Javascript Object>");
  EXPECT_TRUE(d.GetProperty("valid").convert_cast<bool>());
  // Demo registers neither of these methods; they come with the base class.
  EXPECT_TRUE(d.HasMethod("addEventListener"));
  EXPECT_TRUE(d.HasMethod("attachEvent"));
  // An "on" name given null is a handler slot, not an attribute.
  d.SetProperty("onimageacquired", FB::variant(FB::FBNull{}));
  EXPECT_FALSE(d.HasProperty("onimageacquired"));
  EXPECT_TRUE(d.GetProperty("onimageacquired").is_null());
  // From here on, even members that were registered properly answer with the same error, for
  // calls, reads and writes alike.
  d.invalidate();
  EXPECT_FALSE(d.isValid());
  EXPECT_EQ(errorOf([&] { d.Invoke("add", {1, 2}); }), "The object is no longer valid");
  EXPECT_EQ(errorOf([&] { d.GetProperty("dpi"); }), "The object is no longer valid");
  EXPECT_EQ(errorOf([&] { d.SetProperty("dpi", 1); }), "The object is no longer valid");
}

}  // namespace
