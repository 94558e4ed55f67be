// A page of the scan service (see page.h): the plug-in instance of one
// connection, its object table and the page's values as NPObjects.
#include "page.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace scansvc {

namespace {

// Past this depth a value is refused rather than converted (a value the
// plug-in made into a cycle would otherwise never end).
constexpr int kMaxDepth = 40;
// Values the plug-in may put into one object or array of the page.
constexpr size_t kMaxEntries = 1 << 20;

// What a PageObject stands for; NewValue takes it as an int. The kinds from kWindow to kToString
// are the little of a browser's window that a plug-in can walk through here, and kKinds is their
// count, which sizes the page's helper table.
enum Kind { kMap, kList, kFunction, kWindow, kObjectCtor, kObjectProto, kToString, kKinds };

// Ends a conversion or lookup that cannot go on. Handle turns its text into the error answer, and
// InvokeFunction drops the call.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// One page value as the plug-in sees it. It is reference counted and may outlive its page, so code
// that needs the page must test the pointer first; maps and arrays keep working without it.
struct PageObject : NPObject {
  Page* page = nullptr;  // null once the page has ended
  Kind kind = kMap;
  std::vector<std::pair<std::string, NPVariant>> props;  // kMap, in insertion order
  std::vector<NPVariant> items;                          // kList
  uint32_t fn = 0;                                       // kFunction

  // Its address also serves as the type test: an object whose _class points here is a PageObject,
  // any other belongs to the plug-in.
  static NPClass npClass;

  // The pointer leads into props or items and holds only until that vector changes. Arrays answer
  // to integer identifiers within their size; a string identifier finds nothing there.
  NPVariant* find(NPIdentifier id) {
    if (kind == kList) {
      if (IdentifierIsString(id)) return nullptr;
      int32_t i = IdentifierInt(id);
      return i >= 0 && static_cast<size_t>(i) < items.size() ? &items[static_cast<size_t>(i)] : nullptr;
    }
    std::string key = IdentifierString(id);
    for (auto& [k, v] : props)
      if (k == key) return &v;
    return nullptr;
  }
};

namespace {

// An unchecked cast: the caller must know that the object has PageObject's class.
PageObject* self(NPObject* o) { return static_cast<PageObject*>(o); }
bool isName(NPIdentifier id, const char* name) { return IdentifierIsString(id) && IdentifierString(id) == name; }

// The characters come from MemAlloc because releasing the variant frees them through the browser's
// memory functions. The final zero is not counted: "abc" takes 4 bytes and has length 3.
void setString(const std::string& s, NPVariant& out) {
  auto* chars = static_cast<NPUTF8*>(MemAlloc(s.size() + 1));
  std::memcpy(chars, s.data(), s.size());
  chars[s.size()] = 0;
  STRINGN_TO_NPVARIANT(chars, static_cast<uint32_t>(s.size()), out);
}

NPObject* allocate(NPP, NPClass*) { return new PageObject(); }

// Runs when the last reference goes. The page is told only while it lives, since ~Page clears the
// pointer; the values held inside are then released, which may free further objects in turn.
void deallocate(NPObject* o) {
  PageObject* p = self(o);
  if (p->page) p->page->ObjectGone(p);
  for (auto& [k, v] : p->props) ReleaseVariant(v);
  for (auto& v : p->items) ReleaseVariant(v);
  delete p;
}

bool hasMethod(NPObject* o, NPIdentifier id) {
  switch (self(o)->kind) {
    case kWindow: return isName(id, "Object") || isName(id, "Array");
    case kToString:
    case kFunction: return isName(id, "call");
    default: return false;
  }
}

// Gives the text that Object.prototype.toString.call(value) has in script, by which a plug-in can
// tell an array from a plain object. The class is compared before the cast, as the argument may be
// the plug-in's own object.
const char* className(const NPVariant& v) {
  if (v.type != NPVariantType_Object || !v.value.objectValue) return "[object Null]";
  NPObject* o = v.value.objectValue;
  if (o->_class != &PageObject::npClass) return "[object Object]";
  switch (self(o)->kind) {
    case kList: return "[object Array]";
    case kFunction:
    case kToString: return "[object Function]";
    case kWindow: return "[object Window]";
    default: return "[object Object]";
  }
}

// Calls to a page function go one way: the message is sent and the result stays void, with no wait
// for the page. After the page has ended the call still succeeds but does nothing.
bool invokeDefault(NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  PageObject* p = self(o);
  if (p->kind != kFunction) return false;
  if (p->page) p->page->InvokeFunction(p->fn, args, n);
  return true;
}

bool invoke(NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  PageObject* p = self(o);
  // Calling window.Object() or window.Array() makes a new empty value, whose one reference passes
  // to the caller in result; reading the same names as properties gives the constructor helper
  // instead.
  if (p->kind == kWindow && p->page && (isName(id, "Object") || isName(id, "Array"))) {
    OBJECT_TO_NPVARIANT(p->page->NewValue(isName(id, "Array") ? kList : kMap), *result);
    return true;
  }
  if (p->kind == kToString && isName(id, "call")) {
    setString(className(n > 0 ? args[0] : NPVariant{}), *result);
    return true;
  }
  if (p->kind == kFunction && isName(id, "call"))  // the first argument is `this`
    return invokeDefault(o, n > 0 ? args + 1 : args, n > 0 ? n - 1 : 0, result);
  return false;
}

// Has to agree with getProperty on the helper kinds, which lists the same names.
bool hasProperty(NPObject* o, NPIdentifier id) {
  PageObject* p = self(o);
  switch (p->kind) {
    case kMap: return p->find(id) != nullptr;
    case kList: return isName(id, "length") || p->find(id) != nullptr;
    case kWindow: return isName(id, "Object") || isName(id, "Array") || isName(id, "location");
    case kObjectCtor: return isName(id, "prototype");
    case kObjectProto: return isName(id, "toString");
    default: return false;
  }
}

bool getProperty(NPObject* o, NPIdentifier id, NPVariant* result);

// Replaces a member or adds one to a map or array; other kinds refuse. Writing an array's length
// is accepted but leaves the items as they are.
bool setProperty(NPObject* o, NPIdentifier id, const NPVariant* value) {
  PageObject* p = self(o);
  if (p->kind == kList && isName(id, "length")) return true;
  if (p->kind != kMap && p->kind != kList) return false;
  if (NPVariant* slot = p->find(id)) {
    // The new value is copied in before the old one is released, so setting a member to the value
    // it already holds cannot free that value first.
    NPVariant old = *slot;
    *slot = CopyVariant(*value);
    ReleaseVariant(old);
    return true;
  }
  // Only additions reach this point, so a full object still lets its existing members be replaced.
  if (p->props.size() + p->items.size() >= kMaxEntries) return false;
  if (p->kind == kMap) {
    p->props.emplace_back(IdentifierString(id), CopyVariant(*value));
    return true;
  }
  if (IdentifierIsString(id)) return false;  // arrays take indices only
  int32_t i = IdentifierInt(id);
  if (i < 0 || static_cast<size_t>(i) >= kMaxEntries) return false;
  // Fills the gap with void so that the value lands at its own index: with 2 items and index 5,
  // voids go to 2, 3 and 4, and the value is pushed as item 5.
  while (p->items.size() < static_cast<size_t>(i)) {
    NPVariant v;
    VOID_TO_NPVARIANT(v);
    p->items.push_back(v);
  }
  p->items.push_back(CopyVariant(*value));
  return true;
}

bool removeProperty(NPObject* o, NPIdentifier id) {
  PageObject* p = self(o);
  if (p->kind != kMap) return false;
  std::string key = IdentifierString(id);
  for (auto it = p->props.begin(); it != p->props.end(); ++it) {
    if (it->first != key) continue;
    ReleaseVariant(it->second);
    p->props.erase(it);
    return true;
  }
  // Removing a member that is not there succeeds too, as delete does in script.
  return true;
}

// Only maps and arrays list members; other kinds succeed with none. The caller owns the returned
// array and frees it through the browser's memory functions, hence MemAlloc.
bool enumerate(NPObject* o, NPIdentifier** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  PageObject* p = self(o);
  size_t n = p->kind == kMap ? p->props.size() : p->kind == kList ? p->items.size() : 0;
  if (n == 0) return true;
  *ids = static_cast<NPIdentifier*>(MemAlloc(n * sizeof(NPIdentifier)));
  for (size_t i = 0; i < n; ++i) {
    NPIdentifier id = p->kind == kMap ? StringIdentifier(p->props[i].first) : IntIdentifier(static_cast<int32_t>(i));
    // No identifier could be had for this name, so the whole listing fails, with count still 0.
    if (!id) {
      std::free(*ids);
      *ids = nullptr;
      return false;
    }
    (*ids)[i] = id;
  }
  *count = static_cast<uint32_t>(n);
  return true;
}

bool construct(NPObject*, const NPVariant*, uint32_t, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  return false;
}

}  // namespace

NPClass PageObject::npClass = {NP_CLASS_STRUCT_VERSION, allocate,     deallocate,  nullptr,     hasMethod,
                               invoke,                  invokeDefault, hasProperty, getProperty, setProperty,
                               removeProperty,          enumerate,    construct};

namespace {

// Missing members of maps and arrays read as void with success, like undefined in script. The
// window's helpers are made by the page on demand, so they fail once the page has gone.
bool getProperty(NPObject* o, NPIdentifier id, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  PageObject* p = self(o);
  if (p->kind == kList && isName(id, "length")) {
    INT32_TO_NPVARIANT(static_cast<int32_t>(p->items.size()), *result);
    return true;
  }
  if (p->kind == kMap || p->kind == kList) {
    if (NPVariant* v = p->find(id)) *result = CopyVariant(*v);
    return true;
  }
  if (!p->page) return false;
  if (p->kind == kWindow && isName(id, "location")) {
    PageObject* loc = p->page->NewValue(kMap);
    NPVariant href;
    setString(p->page->Origin() + "/", href);
    loc->props.emplace_back("href", href);
    OBJECT_TO_NPVARIANT(loc, *result);
    return true;
  }
  // Leads the plug-in along window.Object.prototype.toString, one helper for each step, to the
  // kToString object whose call gives a class name. Array shares the constructor helper with
  // Object.
  int helper = p->kind == kWindow && (isName(id, "Object") || isName(id, "Array")) ? kObjectCtor
               : p->kind == kObjectCtor && isName(id, "prototype")                 ? kObjectProto
               : p->kind == kObjectProto && isName(id, "toString")                 ? kToString
                                                                                  : -1;
  if (helper < 0) return false;
  OBJECT_TO_NPVARIANT(p->page->Helper(helper), *result);
  return true;
}

}  // namespace

Page::Page(const Module& module, std::string origin, Send send)
    : m_module(module), m_origin(std::move(origin)), m_send(std::move(send)), m_helpers(kKinds, nullptr) {
  // The browser hooks get only the NPP and find the window object and origin through this pointer.
  m_npp.ndata = this;
}

// The order matters. m_closing comes first so that functions called during destroy send nothing;
// InstanceEnded comes before destroy so that queued async calls are dropped. Only then are the
// page's own references released, and values that survive are cut off last.
Page::~Page() {
  m_closing = true;
  if (m_created) {
    InstanceEnded(&m_npp);
    NPSavedData* saved = nullptr;
    m_module.funcs.destroy(&m_npp, &saved);
  }
  // The page lets go of the plug-in's objects, as a browser does when a page
  // is unloaded; they already answer that they are no longer valid.
  for (auto& [id, o] : m_objects) ReleaseObject(o);
  m_objects.clear();
  m_idOf.clear();
  for (auto& [id, f] : m_functions) ReleaseObject(f);
  m_functions.clear();
  for (NPObject*& h : m_helpers)
    if (h) ReleaseObject(h);
  // Values the plug-in still holds outlive the page, cut off from it.
  for (PageObject* v : m_values) v->page = nullptr;
  m_values.clear();
}

// The caller owns the one reference of the new object. m_values takes none of its own: it only
// records which objects point back at this page.
PageObject* Page::NewValue(int kind) {
  auto* o = self(CreateObject(&m_npp, &PageObject::npClass));
  o->kind = static_cast<Kind>(kind);
  o->page = this;
  m_values.insert(o);
  return o;
}

// Each helper is made at first use and then shared. The table keeps one reference until the page
// ends, and the caller gets another to release.
NPObject* Page::Helper(int kind) {
  if (!m_helpers[kind]) m_helpers[kind] = NewValue(kind);
  return RetainObject(m_helpers[kind]);
}

NPObject* Page::WindowObject() { return Helper(kWindow); }

// An error wins over a result. A discarded result stands for undefined and leaves the key out, so
// the answer is just {"id":7}. Invalid UTF-8 from the plug-in is replaced, since dump would
// otherwise throw.
std::string Page::Answer(uint64_t id, const Json* result, const std::string* error) {
  Json a = {{"id", id}};
  if (error) a["error"] = *error;
  else if (result && !result->is_discarded()) a["result"] = *result;
  return a.dump(-1, ' ', false, Json::error_handler_t::replace);
}

NPObject* Page::Lookup(uint32_t id) {
  auto it = m_objects.find(id);
  if (it == m_objects.end()) throw Refused("No object " + std::to_string(id) + " on this page");
  return it->second;
}

// Copies the page's own maps and arrays by value, and turns functions and plug-in objects into
// numbered references. Void becomes a discarded Json, for which each caller needs its own rule.
Json Page::ToJson(const NPVariant& v, int depth) {
  if (depth > kMaxDepth) throw Refused("The value is nested too deeply");
  switch (v.type) {
    case NPVariantType_Void: return Json(Json::value_t::discarded);
    case NPVariantType_Null: return nullptr;
    case NPVariantType_Bool: return v.value.boolValue;
    case NPVariantType_Int32: return v.value.intValue;
    case NPVariantType_Double:
      if (!std::isfinite(v.value.doubleValue)) return nullptr;  // JSON has no NaN or infinity
      return v.value.doubleValue;
    case NPVariantType_String:
      return std::string(v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Characters : "",
                         v.value.stringValue.UTF8Length);
    case NPVariantType_Object: break;
  }
  NPObject* o = v.value.objectValue;
  if (!o) return nullptr;
  if (o->_class == &PageObject::npClass) {
    PageObject* p = self(o);
    switch (p->kind) {
      case kMap: {
        Json out = Json::object();
        for (auto& [k, e] : p->props) {
          Json j = ToJson(e, depth + 1);
          // A void member is left out, while a void array item becomes null to keep the positions:
          // {a: void, b: 1} gives {"b":1}, and [void, 1] gives [null,1].
          if (!j.is_discarded()) out[k] = std::move(j);
        }
        return out;
      }
      case kList: {
        Json out = Json::array();
        for (auto& e : p->items) {
          Json j = ToJson(e, depth + 1);
          out.push_back(j.is_discarded() ? Json(nullptr) : std::move(j));
        }
        return out;
      }
      case kFunction: return Json{{"$fn", p->fn}};
      default: return nullptr;
    }
  }
  // One of the plug-in's objects: the page holds it by number.
  auto known = m_idOf.find(o);
  // The same object keeps its number for as long as the page holds it, so the page can compare
  // references.
  if (known != m_idOf.end()) return Json{{"$obj", known->second}};
  if (m_objects.size() >= kMaxObjects) {
    // Makes Handle return false with the error answer; nothing in these methods clears it again.
    m_overLimit = true;
    throw Refused("The page holds too many objects; release some");
  }
  uint32_t id = m_nextId++;
  // The table's reference keeps the object alive until the page releases its number or ends.
  // m_idOf is the way back from pointer to number and holds no reference, so both tables must
  // change together.
  m_objects[id] = RetainObject(o);
  m_idOf[o] = id;
  return Json{{"$obj", id}};
}

// The NPVariant for a page value; the caller owns it.
void Page::FromJson(const Json& j, NPVariant& out, int depth) {
  // Void first, so that the depth refusal below leaves the caller a value it can still release.
  VOID_TO_NPVARIANT(out);
  if (depth > kMaxDepth) throw Refused("The value is nested too deeply");
  switch (j.type()) {
    case Json::value_t::null: NULL_TO_NPVARIANT(out); return;
    case Json::value_t::boolean: BOOLEAN_TO_NPVARIANT(j.get<bool>(), out); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // Whole numbers become int32 where they fit and doubles beyond: 2147483647 stays an integer,
      // 2147483648 becomes a double. Unsigned values are tested as such, because a very large one
      // would turn negative as int64_t.
      if (j.is_number_unsigned() ? j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                 : (j.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                    j.get<int64_t>() <= std::numeric_limits<int32_t>::max()))
        INT32_TO_NPVARIANT(static_cast<int32_t>(j.get<int64_t>()), out);
      else
        DOUBLE_TO_NPVARIANT(j.get<double>(), out);
      return;
    }
    case Json::value_t::number_float: DOUBLE_TO_NPVARIANT(j.get<double>(), out); return;
    case Json::value_t::string: setString(j.get_ref<const std::string&>(), out); return;
    default: break;
  }
  std::string kind;
  uint32_t n = 0;
  if (IsReference(j, kind, n)) {
    if (kind == "$obj") {
      OBJECT_TO_NPVARIANT(RetainObject(Lookup(n)), out);
      return;
    }
    // The same function number gives the same object each time until the page releases it.
    // m_functions holds one reference and the variant gets its own.
    auto it = m_functions.find(n);
    if (it == m_functions.end()) {
      if (m_functions.size() >= kMaxFunctions) {
        m_overLimit = true;
        throw Refused("The page gave too many functions");
      }
      PageObject* f = NewValue(kFunction);
      f->fn = n;
      it = m_functions.emplace(n, f).first;
    }
    OBJECT_TO_NPVARIANT(RetainObject(it->second), out);
    return;
  }
  PageObject* v = NewValue(j.is_array() ? kList : kMap);
  NPVariant holder;
  OBJECT_TO_NPVARIANT(v, holder);
  try {
    if (j.is_array()) {
      for (const Json& e : j) {
        NPVariant ev;
        FromJson(e, ev, depth + 1);
        v->items.push_back(ev);
      }
    } else {
      for (const auto& [k, e] : j.items()) {
        NPVariant ev;
        FromJson(e, ev, depth + 1);
        v->props.emplace_back(k, ev);
      }
    }
  } catch (...) {
    // Releasing the holder also frees the members converted so far.
    ReleaseVariant(holder);
    throw;
  }
  out = holder;
}

// Starts the plug-in instance and answers with its scripting object. A failed newp leaves
// m_created false, so the page may try again; once newp has succeeded, a further create is refused
// even if no scripting object was had.
Json Page::Create(const Request& r) {
  if (m_created) throw Refused("The page has its plug-in already");
  // The element's attributes as a browser gives them: id and type first.
  std::vector<std::string> names{"id", "type"}, values{"plugin", m_module.mime};
  for (const auto& [k, v] : r.params) {
    if (k == "id" || k == "type") continue;
    names.push_back(k);
    values.push_back(v);
  }
  std::vector<char*> argn, argv;
  // Pointers are taken only after both lists are complete, because a growing vector moves its
  // strings.
  for (size_t i = 0; i < names.size(); ++i) {
    argn.push_back(names[i].data());
    argv.push_back(values[i].data());
  }
  std::string mime = m_module.mime;
  NPError err = m_module.funcs.newp(mime.data(), &m_npp, NP_EMBED, static_cast<int16_t>(names.size()), argn.data(),
                                    argv.data(), nullptr);
  if (err != NPERR_NO_ERROR) throw Refused("The plug-in could not be created (" + std::to_string(err) + ")");
  // Set only now, so that ~Page calls destroy just for an instance that newp really made. Async
  // calls posted during newp are not lost by the later InstanceStarted, as the set is looked at
  // when they run.
  m_created = true;
  InstanceStarted(&m_npp);
  NPObject* root = nullptr;
  if (m_module.funcs.getvalue(&m_npp, NPPVpluginScriptableNPObject, &root) != NPERR_NO_ERROR || !root)
    throw Refused("The plug-in gave no scripting object");
  NPVariant v;
  OBJECT_TO_NPVARIANT(root, v);
  Json result = ToJson(v, 0);
  ReleaseVariant(v);  // the table holds its own reference
  return result;
}

// Carries out one request and always fills in an answer, also for failures, which arrive as
// exceptions or through fail. The return value is false only for a failure after a limit was
// passed. Variants made on the way sit in owned and are released on every way out.
bool Page::Handle(const Request& r, std::string& answer) {
  std::vector<NPVariant> owned;
  struct Cleanup {
    std::vector<NPVariant>& v;
    ~Cleanup() {
      for (auto& e : v) ReleaseVariant(e);
    }
  } cleanup{owned};
  auto fail = [&](const std::string& message) {
    answer = Answer(r.id, nullptr, &message);
    return !m_overLimit;
  };
  try {
    std::string message;
    TakeException(message);  // nothing left over from elsewhere
    if (r.op == Op::Create) {
      Json result = Create(r);
      answer = Answer(r.id, &result, nullptr);
      return true;
    }
    if (r.op == Op::Release) {
      for (uint32_t id : r.objs) {
        auto it = m_objects.find(id);
        // Unknown numbers are skipped, so a number given twice is released once.
        if (it == m_objects.end()) continue;
        // The reverse entry goes while the iterator is still valid, and the object leaves both
        // tables before its release, which may free it.
        m_idOf.erase(it->second);
        NPObject* o = it->second;
        m_objects.erase(it);
        ReleaseObject(o);
      }
      for (uint32_t fn : r.fns) {
        auto it = m_functions.find(fn);
        if (it == m_functions.end()) continue;
        PageObject* f = it->second;
        m_functions.erase(it);
        ReleaseObject(f);
      }
      Json none(Json::value_t::discarded);
      answer = Answer(r.id, &none, nullptr);
      return true;
    }
    // Create and Release were dealt with above; what follows needs a living instance.
    if (!m_created) return fail("The page has no plug-in yet: create it first");
    NPObject* o = Lookup(r.obj);
    NPIdentifier name = StringIdentifier(r.name);
    if (!name) return fail("Too many member names");
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    bool ok = false;
    if (r.op == Op::Get) {
      ok = o->_class->getProperty && o->_class->getProperty(o, name, &result);
    } else if (r.op == Op::Set) {
      // The slot exists before the conversion, so Cleanup also covers a value whose conversion
      // fails.
      owned.emplace_back();
      FromJson(r.value, owned.back(), 0);
      ok = o->_class->setProperty && o->_class->setProperty(o, name, &owned.back());
    } else {
      owned.reserve(r.args.size());
      for (const Json& a : r.args) {
        owned.emplace_back();
        FromJson(a, owned.back(), 0);
      }
      ok = o->_class->invoke &&
           o->_class->invoke(o, name, owned.data(), static_cast<uint32_t>(owned.size()), &result);
    }
    owned.push_back(result);  // released with the arguments
    // The plug-in's own exception text comes before the general message, and it counts even when
    // the call returned true.
    if (TakeException(message)) return fail(message);
    if (!ok) return fail("Error calling method on NPObject");
    Json j = ToJson(result, 0);
    answer = Answer(r.id, &j, nullptr);
    return true;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Reached from the plug-in when it calls a page function. The arguments are turned into one
// message such as {"invoke":3,"args":[1,null]}, with null standing for void so that later
// arguments keep their places.
void Page::InvokeFunction(uint32_t fn, const NPVariant* args, uint32_t count) {
  if (m_closing) return;
  Json list = Json::array();
  // The plug-in's frames lie below this call, so a refusal is caught here and not thrown through
  // them.
  try {
    for (uint32_t i = 0; i < count; ++i) {
      // Depth starts at 1 because the arguments already sit inside the list.
      Json j = ToJson(args[i], 1);
      list.push_back(j.is_discarded() ? Json(nullptr) : std::move(j));
    }
  } catch (const std::exception&) {
    return;  // the call is dropped; a page over its bound is closed at its next request
  }
  Json message = {{"invoke", fn}, {"args", std::move(list)}};
  m_send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace scansvc
