// Session tags, Base64, error names and the allowed-domains check: the
// scripting layer's pure functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/AllowedDomains.h"
#include "plugin/Base64.h"
#include "plugin/CodePages.h"
#include "plugin/ErrorNames.h"
#include "plugin/SessionTag.h"

namespace {

// The first number is written in base 26 with a to z as digits, least first, then the second in
// decimal, also least first. So 27 = 1 + 1 * 26 gives "bb" and 4660 gives "0664". A time of 0 adds
// no letter, not an "a".
TEST(SessionTag, LettersOfTheTimeThenDigitsOfTheProcess) {
  EXPECT_EQ(TagFrom(27, 4660), "bb0664");
  EXPECT_EQ(TagFrom(0, 4660), "0664");
  EXPECT_EQ(TagFrom(25, 7), "z7");
  EXPECT_EQ(TagFrom(26, 1), "ab1");
  EXPECT_EQ(TagFrom(0xFFFFFFFFu, 1), "vxlrmxn1");  // 4294967295 in base 26, least first
}

TEST(SessionTag, TenthsOfASecondSinceTheEpochWrapping) {
  const uint64_t epoch = 129932384703080000ull;
  EXPECT_EQ(SessionTimeValue(epoch), 0u);
  // A tenth of a second is 1000000 units and the division rounds down: 999999 units past the epoch
  // still count as 0.
  EXPECT_EQ(SessionTimeValue(epoch + 999999), 0u);
  EXPECT_EQ(SessionTimeValue(epoch + 1000000), 1u);
  EXPECT_EQ(SessionTimeValue(epoch + 27 * 1000000ull), 27u);
  // Before the epoch the unsigned difference wraps to a large value.
  EXPECT_GT(SessionTimeValue(epoch - 1000000), 0x80000000u);
}

// Both calls normally fall within the same tenth of a second, so the time alone would give equal
// tags; the function has to make them differ.
TEST(SessionTag, TwoTagsInARowDiffer) {
  std::string a = UniqueSessionTag(), b = UniqueSessionTag();
  EXPECT_NE(a, b);
  // A time of 0 leaves only the digits of the process, which is the ending the whole tag must
  // have.
  std::string pid = TagFrom(0, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(a.substr(a.size() - pid.size()), pid);
  EXPECT_EQ(a.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  struct Case {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Base64Encode(c.plain, std::strlen(c.plain), out));
    EXPECT_EQ(out, c.text);
    unsigned char* bytes = nullptr;
    size_t n = Base64Decode(c.text, &bytes);
    EXPECT_EQ(n, std::strlen(c.plain)) << c.text;
    // Empty text decodes to length 0 and a null pointer, from which no string may be built. The
    // free below accepts null.
    if (n) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), c.plain);
    }
    std::free(bytes);
  }
}

TEST(Base64, LineBreaksAreSkippedAndNothingDecodesToNothing) {
  std::string plain(100, 'x');
  std::string text;
  ASSERT_TRUE(Base64Encode(plain.data(), plain.size(), text));
  // 100 bytes make 34 groups of 4, so 136 characters, and a break after 76 falls inside the text.
  std::string broken = text.substr(0, 76) + "\r\n" + text.substr(76);
  unsigned char* bytes = nullptr;
  size_t n = Base64Decode(broken, &bytes);
  ASSERT_EQ(n, plain.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), plain);
  std::free(bytes);
  for (const char* none : {"", "QQ", "==", "\r\n"}) {
    // The pointer starts with a value that is not null, so the check below proves that the decoder
    // itself sets it to null when it returns 0.
    bytes = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(Base64Decode(none, &bytes), 0u) << none;
    EXPECT_EQ(bytes, nullptr);
  }
}

TEST(Base64, LengthsAreSixtyFourBitAndCapped) {
  EXPECT_EQ(Base64EncodedLength(0), 0u);
  EXPECT_EQ(Base64EncodedLength(1), 4u);
  EXPECT_EQ(Base64EncodedLength(uint64_t{26} << 30), 37223049900u);  // a 26 GB batch
  EXPECT_EQ(Base64EncodedLength(uint64_t{3} << 32), uint64_t{4} << 32);  // past 32 bits
  std::string out = "old";
  // (kMaxBase64Text / 4) * 3 bytes fill the limit, and 3 more need another group of 4 characters.
  // The old content of the output must go even when the call fails.
  EXPECT_FALSE(Base64Encode("", (kMaxBase64Text / 4) * 3 + 3, out));  // refused before reading
  EXPECT_TRUE(out.empty());
}

// Several codes share one name, and a code without a name of its own, negative ones included,
// gives "internalError" and never null.
TEST(ErrorNames, EveryNamedCodeAndOthersAsInternalError) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {{4, "dsmFail"},     {8, "dsmFail"},        {24, "dsmFail"},       {5, "xferFail"},    {78, "xferFail"},
               {9, "dsOpen"},      {81, "dsOpen"},        {19, "userCancel"},    {22, "helperDll"},  {59, "helperDll"},
               {23, "driverCrash"}, {29, "fileFail"},     {45, "fileFail"},      {47, "fileFail"},   {73, "fileFail"},
               {35, "outOfMemory"}, {63, "dllVersion"},   {75, "tooManyImages"}, {76, "paperJam"},   {77, "doubleFeed"},
               {79, "doorOpen"},   {0, "internalError"},  {1, "internalError"},  {57, "internalError"},
               {58, "internalError"}, {87, "internalError"}, {-1, "internalError"}};
  for (const Case& c : cases) EXPECT_STREQ(ErrorNameOf(c.code), c.name) << c.code;
}

TEST(CodePages, Cp1252RoundTripAndUnmappableCharacters) {
  std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";  // "café €"
  std::string cp = Utf8ToCodePage(utf8, kLibraryCodePage);
  // The two bytes of é become E9 and the three of € become 80. A character the code page lacks
  // turns into "?", so that conversion cannot be undone.
  EXPECT_EQ(cp, "caf\xE9 \x80");
  EXPECT_EQ(CodePageToUtf8(cp, kLibraryCodePage), utf8);
  EXPECT_EQ(CodePageToUtf8(cp, kAnsiCodePage), utf8);
  EXPECT_EQ(Utf8ToCodePage("\xE6\x97\xA5", kLibraryCodePage), "?");  // a CJK character
  EXPECT_EQ(CodePageToUtf8("", kLibraryCodePage), "");
}

TEST(AllowedDomains, OriginsAgainstTheSetting) {
  // Names are put in lower case, while the comment, the blank line, the entry with a space and the
  // ftp entry yield nothing.
  auto allowed = ParseAllowedDomains(
      "# comment\n\nExample.COM\n*.corp.example\nhttps://secure.example\nport.example:8443\n"
      "bad domain\nftp://files.example\nlocalhost\n");
  struct Case {
    const char* href;
    bool ok;
  } cases[] = {
      {"https://example.com/page", true},
      {"http://EXAMPLE.com:8080/x", true},
      {"https://example.com.evil.test/", false},
      {"https://evil.test/?example.com", false},
      {"https://example.com@evil.test/", false},
      {"https://evil.test@example.com/", true},
      {"https://a.b.corp.example/", true},
      {"https://corp.example/", false},
      {"https://xcorp.example/", false},
      {"http://secure.example/", false},
      {"https://secure.example/", true},
      {"https://port.example/", false},
      {"https://port.example:8443/", true},
      {"http://localhost:8000/", true},
      {"http://127.0.0.1/", false},
      {"file:///home/user/page.html", false},
      {"ftp://files.example/", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"about:blank", false},
  };
  // Only the host part counts: text before "@" is user information and text after "?" is query.
  // "*.corp.example" needs a label in front, so neither corp.example nor xcorp.example matches. An
  // entry with a scheme or port demands it; one without a port accepts any, as with
  // localhost:8000.
  for (const Case& c : cases) EXPECT_EQ(OriginIsAllowed(c.href, allowed), c.ok) << c.href;
  EXPECT_TRUE(OriginIsAllowed("file:///tmp/p.html", ParseAllowedDomains("file:\n")));
  EXPECT_FALSE(OriginIsAllowed("https://example.com/", {}));
  // The origin loses its user name and the default port 443 and is put in lower case; a port such
  // as 8080 stays.
  EXPECT_EQ(PageOriginText("https://user@Example.com:443/a?b"), "https://example.com");
  EXPECT_EQ(PageOriginText("http://example.com:8080/"), "http://example.com:8080");
  EXPECT_EQ(PageOriginText("file:///x"), "file:");
  auto keys = RegistrationDomains(allowed);
  EXPECT_EQ(keys, (std::vector<std::string>{"example.com", "*.corp.example", "secure.example", "port.example",
                                            "localhost"}));
}

}  // namespace
