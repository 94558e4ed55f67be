// Parsing of the page's requests (see protocol.h). JSON itself is read by
// nlohmann::json; its parse callback enforces the depth and size bounds while
// the text is read, so a hostile message never becomes a large tree.
#include "protocol.h"

#include <limits>
#include <stdexcept>

namespace scansvc {

namespace {

// Turns one message text into a Request, or into a short reason why it is refused. ParseRequest
// reads the text into a tree under the bounds, then picks out the fields that its op needs. The
// helpers report a misfit by throwing Refused, which ParseRequest catches, so callers see only a
// bool and a reason. Whether an id names something the page holds is not checked here.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON parser stores 5 as unsigned and -5 as signed, so both kinds are tested. The signed
// value is compared with 1 before the cast, so a negative number cannot wrap into a large id. 0
// fails, and so does 5.0, which is stored as a float.
bool IsId(const Json& v, uint64_t max) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() >= 1 && v.get<uint64_t>() <= max;
  if (v.is_number_integer()) return v.get<int64_t>() >= 1 && static_cast<uint64_t>(v.get<int64_t>()) <= max;
  return false;
}

// With this cap, the casts to uint32_t that follow IsId lose nothing.
constexpr uint64_t kMaxObjectId = std::numeric_limits<int32_t>::max();
// Request ids are echoed back; the client's numbers must stay exact in a
// JavaScript number.
constexpr uint64_t kMaxRequestId = (uint64_t{1} << 53) - 1;

// Every object in a value: a reference must be well formed, and no other
// object may use a reference's key (it would be read as one by the page).
void CheckValue(const Json& v) {
  // The recursion goes no deeper than the tree, whose depth ParseRequest has already bounded while
  // reading.
  if (v.is_array()) {
    for (const Json& e : v) CheckValue(e);
  } else if (v.is_object()) {
    std::string kind;
    uint32_t n = 0;
    if (IsReference(v, kind, n)) return;
    // {"$obj":5} has returned above; {"$obj":0} and {"$obj":5,"x":1} end up here.
    if (v.contains("$obj") || v.contains("$fn")) throw Refused("malformed reference");
    for (const auto& [key, e] : v.items()) CheckValue(e);
  }
}

// The size is in bytes, so a name with non-ASCII characters reaches the limit with fewer
// characters.
std::string Name(const Json& request) {
  auto it = request.find("name");
  if (it == request.end() || !it->is_string()) throw Refused("no member name");
  const std::string& name = it->get_ref<const std::string&>();
  if (name.empty() || name.size() > ValueLimits::kMaxName) throw Refused("bad member name");
  return name;
}

uint32_t Object(const Json& request) {
  auto it = request.find("obj");
  if (it == request.end() || !IsId(*it, kMaxObjectId)) throw Refused("no object id");
  return static_cast<uint32_t>(it->get<uint64_t>());
}

// An absent key gives an empty list, so a release may carry only objs or only fns. Duplicates are
// kept, and the size bound applies to each list separately.
std::vector<uint32_t> Ids(const Json& request, const char* key) {
  std::vector<uint32_t> out;
  auto it = request.find(key);
  if (it == request.end()) return out;
  if (!it->is_array() || it->size() > ValueLimits::kMaxReleases) throw Refused("bad release list");
  for (const Json& e : *it) {
    if (!IsId(e, kMaxObjectId)) throw Refused("bad id in a release list");
    out.push_back(static_cast<uint32_t>(e.get<uint64_t>()));
  }
  return out;
}

}  // namespace

// The size test comes first because begin() may be dereferenced only when there is a member. kind
// and n are written only when the result is true.
bool IsReference(const Json& v, std::string& kind, uint32_t& n) {
  if (!v.is_object() || v.size() != 1) return false;
  auto only = v.begin();
  const std::string& key = only.key();
  if ((key != "$obj" && key != "$fn") || !IsId(only.value(), kMaxObjectId)) return false;
  kind = key;
  n = static_cast<uint32_t>(only.value().get<uint64_t>());
  return true;
}

bool ParseRequest(std::string_view text, Request& out, std::string& error) {
  out = Request{};
  try {
    size_t nodes = 0;
    Json::parser_callback_t bound = [&nodes](int depth, Json::parse_event_t event, Json&) {
      // The parser passes the number of containers around the event: 0 for the request's own
      // brace, 1 for its members. A number inside 34 containers passes, one inside 35 is refused.
      if (depth > ValueLimits::kMaxDepth) throw Refused("nested too deeply");
      // Keys and closing brackets are not counted: {"a":[1,2]} makes four nodes, the object, the
      // array and two numbers.
      if ((event == Json::parse_event_t::value || event == Json::parse_event_t::object_start ||
           event == Json::parse_event_t::array_start) &&
          ++nodes > ValueLimits::kMaxNodes)
        throw Refused("too many values");
      return true;
    };
    // Switching exceptions off covers syntax errors only, which then give a discarded value. A
    // Refused thrown by the callback still passes through and stops the parse at once.
    Json request = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (request.is_discarded()) throw Refused("not JSON");
    if (!request.is_object()) throw Refused("not a request object");
    auto id = request.find("id");
    if (id == request.end() || !IsId(*id, kMaxRequestId)) throw Refused("no request id");
    out.id = id->get<uint64_t>();
    auto op = request.find("op");
    if (op == request.end() || !op->is_string()) throw Refused("no op");
    const std::string& o = op->get_ref<const std::string&>();
    if (o == "create") {
      out.op = Op::Create;
      auto params = request.find("params");
      if (params != request.end()) {
        if (!params->is_object() || params->size() > ValueLimits::kMaxParams) throw Refused("bad params");
        for (const auto& [k, v] : params->items()) {
          if (k.empty() || k.size() > ValueLimits::kMaxName || !v.is_string()) throw Refused("bad param");
          out.params[k] = v.get<std::string>();
        }
      }
    } else if (o == "get") {
      out.op = Op::Get;
      out.obj = Object(request);
      out.name = Name(request);
    } else if (o == "set") {
      out.op = Op::Set;
      out.obj = Object(request);
      out.name = Name(request);
      auto value = request.find("value");
      // A value of null is present and accepted; only a missing key is refused.
      if (value == request.end()) throw Refused("no value");
      CheckValue(*value);
      out.value = std::move(*value);
    } else if (o == "call") {
      out.op = Op::Call;
      out.obj = Object(request);
      out.name = Name(request);
      auto args = request.find("args");
      // Without args, the empty array that Request starts with stays in place.
      if (args != request.end()) {
        if (!args->is_array() || args->size() > ValueLimits::kMaxArgs) throw Refused("bad args");
        CheckValue(*args);
        out.args = std::move(*args);
      }
    } else if (o == "release") {
      out.op = Op::Release;
      out.objs = Ids(request, "objs");
      out.fns = Ids(request, "fns");
    } else {
      throw Refused("unknown op");
    }
    return true;
  } catch (const Refused& e) {
    error = e.what();
  } catch (const std::exception&) {
    // Refused is itself a std::exception, so its handler has to come first. Anything else gets
    // this fixed text, and the library's own wording stays out of the reason.
    error = "not a valid request";
  }
  // A later check can fail after op, id or params were filled in, so the partial request is
  // cleared.
  out = Request{};
  return false;
}

}  // namespace scansvc
