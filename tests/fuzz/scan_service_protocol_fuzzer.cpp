// Fuzz target: the scan service's parser of a page's messages. Whatever a
// page sends is either refused with a reason or gives a request within the
// bounds: a member name of 1 to 256 bytes, at most 64 arguments, ids from 1.
// Seeds: one message of each form, and values with references and nesting.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace scansvc;
  Request r;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!ParseRequest(text, r, error)) {
    if (error.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  if (r.id == 0) std::abort();
  if (r.op == Op::Get || r.op == Op::Set || r.op == Op::Call) {
    if (r.obj == 0 || r.name.empty() || r.name.size() > ValueLimits::kMaxName) std::abort();
  }
  if (r.args.size() > ValueLimits::kMaxArgs) std::abort();
  for (uint32_t id : r.objs)
    if (id == 0) std::abort();
  // What was accepted can be written out again, as answers are.
  (void)r.args.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}

namespace fuzz {

bool FuzzSeeds(const std::string& folder) {
  return SeedFile(folder, "create.json", R"({"id":1,"op":"create","params":{"lang":"en"}})") &&
         SeedFile(folder, "get.json", R"({"id":2,"op":"get","obj":1,"name":"Scan"})") &&
         SeedFile(folder, "set.json",
                  R"({"id":3,"op":"set","obj":5,"name":"Barcodes","value":{"symbology":["Code 39","Code 128"],"count":4}})") &&
         SeedFile(folder, "call.json",
                  R"({"id":4,"op":"call","obj":1,"name":"attachEvent","args":["onimageacquired",{"$fn":1},[[[{"$obj":2}]]],-1.5e3,"\u00e9"]})") &&
         SeedFile(folder, "release.json", R"({"id":5,"op":"release","objs":[5,6],"fns":[1]})");
}

}  // namespace fuzz
