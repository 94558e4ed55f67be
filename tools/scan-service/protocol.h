// The scan service's message protocol: JSON text messages over WebSocket.
//
// A page sends requests, each with an id of its choice that the answer
// carries back:
//
//   {"id":1, "op":"create", "params":{"name":"value", ...}}  the page's plug-in;
//                                             answers its root object
//   {"id":2, "op":"get",  "obj":1, "name":"Scan"}            a property
//   {"id":3, "op":"set",  "obj":5, "name":"DPI", "value":300}
//   {"id":4, "op":"call", "obj":5, "name":"Start", "args":[...]}
//   {"id":5, "op":"release", "objs":[5, 7], "fns":[2]}       objects the page
//                                             no longer holds
//
// and gets, in the order things happened:
//
//   {"id":2, "result": <value>}        ("result" absent: undefined)
//   {"id":3, "error": "message"}       the plug-in's script error
//   {"invoke": 2, "args": [...]}        a page function called by the plug-in
//                                       (event listeners, callbacks)
//
// Values are JSON values; {"$obj": n} names a plug-in object the page holds
// (n is the service's number for it), {"$fn": n} a page function (n is the
// page's number for it). Objects and arrays are copied.
//
// The parser checks a message's shape and bounds only; what names and
// numbers mean is the page's business (see page.h).
//
//   ParseRequest, ValueLimits
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scansvc {

using Json = nlohmann::json;

// Bounds on one message. Depth counts nested arrays and objects (a request is
// depth 1); member names are those of plug-in members.
struct ValueLimits {
  static constexpr int kMaxDepth = 34;           // the framework copies 32 levels of a page value
  static constexpr size_t kMaxNodes = 1 << 20;   // values in one message
  static constexpr size_t kMaxName = 256;        // bytes of a member name
  static constexpr size_t kMaxArgs = 64;         // arguments of one call
  static constexpr size_t kMaxReleases = 65536;  // ids in one release
  static constexpr size_t kMaxParams = 64;       // element parameters of a create
};

enum class Op { Create, Get, Set, Call, Release };

struct Request {
  uint64_t id = 0;
  Op op = Op::Get;
  uint32_t obj = 0;                          // get, set, call
  std::string name;                          // get, set, call
  Json value;                                // set
  Json args = Json::array();                 // call
  std::vector<uint32_t> objs, fns;           // release
  std::map<std::string, std::string> params;  // create
};

// Parses one message. False with a short reason when it is not valid JSON,
// exceeds a bound, or is not a request of the form above; then the
// connection is closed.
bool ParseRequest(std::string_view text, Request& out, std::string& error);

// Whether a JSON value is a reference {"$obj": n} or {"$fn": n}; sets kind
// ("$obj" or "$fn") and n. A malformed reference (the key with anything but
// an id from 1 to 2^31-1, or with other keys) is not one and is refused by
// ParseRequest.
bool IsReference(const Json& v, std::string& kind, uint32_t& n);

}  // namespace scansvc
