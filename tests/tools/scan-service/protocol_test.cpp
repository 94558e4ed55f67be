// The scan service's request parser: the forms a page may send, and the
// messages that close its connection.
#include <gtest/gtest.h>

#include "protocol.h"

namespace scansvc {
namespace {

// Feeds single JSON messages to ParseRequest and checks the parsed Request or the refusal; no
// service process is involved. The first test walks through create, get, set, call and release and
// reads back the fields each form fills. The second collects messages that must fail, from wrong
// types and numbers out of range to nesting, name length and value count. ParseRequest answers
// false on refusal and must then also fill the error text.
TEST(ScanServiceProtocol, ReadsEveryRequestForm) {
  Request r;
  std::string error;
  ASSERT_TRUE(ParseRequest(R"({"id":1,"op":"create","params":{"lang":"en"}})", r, error)) << error;
  EXPECT_EQ(r.op, Op::Create);
  EXPECT_EQ(r.params.at("lang"), "en");
  // This id is 2^53 - 1, the largest integer a JavaScript number holds without gaps; the refusal
  // list below has the next one, 9007199254740992.
  ASSERT_TRUE(ParseRequest(R"({"id":9007199254740991,"op":"get","obj":3,"name":"Scan"})", r, error)) << error;
  EXPECT_EQ(r.id, 9007199254740991u);
  EXPECT_EQ(r.obj, 3u);
  EXPECT_EQ(r.name, "Scan");
  ASSERT_TRUE(ParseRequest(R"({"id":2,"op":"set","obj":3,"name":"Barcodes","value":{"symbology":["Code 39"],"count":4}})",
                           r, error))
      << error;
  EXPECT_EQ(r.value["count"], 4);
  ASSERT_TRUE(ParseRequest(R"({"id":3,"op":"call","obj":1,"name":"attachEvent","args":["onscanerror",{"$fn":2}]})", r,
                           error))
      << error;
  EXPECT_EQ(r.args.size(), 2u);
  ASSERT_TRUE(ParseRequest(R"({"id":4,"op":"release","objs":[5,6],"fns":[2]})", r, error)) << error;
  EXPECT_EQ(r.objs, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(r.fns, (std::vector<uint32_t>{2}));
}

TEST(ScanServiceProtocol, RefusesMalformedAndOversizedMessages) {
  // Forty opened and forty closed lists, well-formed JSON on its own, so only its depth can be the
  // reason for the refusal.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"op":"get","obj":1,"name":"x"})",                    // no id
      R"({"id":0,"op":"get","obj":1,"name":"x"})",             // ids start at 1
      R"({"id":-1,"op":"get","obj":1,"name":"x"})",
      R"({"id":1.5,"op":"get","obj":1,"name":"x"})",
      R"({"id":9007199254740992,"op":"get","obj":1,"name":"x"})",
      R"({"id":1,"op":"eval","obj":1,"name":"x"})",            // no such op
      R"({"id":1,"op":"get","name":"x"})",                     // no object
      R"({"id":1,"op":"get","obj":2147483648,"name":"x"})",
      R"({"id":1,"op":"get","obj":1,"name":""})",
      R"({"id":1,"op":"get","obj":1,"name":7})",
      R"({"id":1,"op":"set","obj":1,"name":"x"})",             // no value
      R"({"id":1,"op":"call","obj":1,"name":"x","args":{}})",
      R"({"id":1,"op":"call","obj":1,"name":"x","args":[{"$obj":0}]})",
      R"({"id":1,"op":"call","obj":1,"name":"x","args":[{"$fn":"1"}]})",
      R"({"id":1,"op":"call","obj":1,"name":"x","args":[{"$obj":1,"more":2}]})",
      R"({"id":1,"op":"release","objs":[0]})",
      R"({"id":1,"op":"create","params":{"a":1}})",
      "{\"id\":1,\"op\":\"get\",\"obj\":1,\"name\":\"\xff\"}",  // not UTF-8
  };
  // Request and error are fresh in each round; otherwise a text left by an earlier case would
  // satisfy the check that error is filled.
  for (const char* text : cases) {
    Request r;
    std::string error;
    EXPECT_FALSE(ParseRequest(text, r, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  Request r;
  std::string error;
  EXPECT_FALSE(ParseRequest(R"({"id":1,"op":"call","obj":1,"name":"x","args":[)" + deep + "]}", r, error));
  EXPECT_FALSE(ParseRequest(R"({"id":1,"op":"get","obj":1,"name":")" + std::string(300, 'a') + "\"}", r, error));
  std::string many = R"({"id":1,"op":"call","obj":1,"name":"x","args":[[)";
  // The loop includes kMaxNodes itself, so the list holds one element more than the limit: a limit
  // of 3 would give 0,0,0,0.
  for (size_t i = 0; i <= ValueLimits::kMaxNodes; ++i) many += i ? ",0" : "0";
  EXPECT_FALSE(ParseRequest(many + "]]}", r, error));
  // The exact text shows that the value count caused the refusal, not the syntax or the nesting.
  EXPECT_EQ(error, "too many values");
}

}  // namespace
}  // namespace scansvc
