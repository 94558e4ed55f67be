// The page of page-host: Duktape with the globals a page script expects
// (window, document.getElementById, console, setTimeout and friends, and the
// test controls under "host"), plug-in objects seen as script proxies, and
// script values handed to the plug-in as NPObjects of our own class.
//
// Duktape reports script errors by unwinding with longjmp, so every C function
// here does its C++ work (containers, strings) in a helper that returns, and
// raises the script error afterwards from a frame that holds no C++ objects.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <duktape.h>

#include "page_host.h"

namespace pagehost {

namespace {

using Clock = std::chrono::steady_clock;

// Null before startScript and again after endScript. windowObject, evaluate, live and jsDeallocate
// test it, so a plug-in that calls in late gets a refusal and does not touch a destroyed heap.
duk_context* g_ctx = nullptr;
// Kept at file scope because raise unwinds with longjmp: a local std::string in that frame would
// never be destroyed.
std::string g_err;  // the message of the script error about to be raised

// Plug-in objects: one proxy each, kept in the heap stash until the page ends.
std::unordered_map<NPObject*, void*> g_proxyOf;
// The inverse of g_proxyOf, keyed by the proxy's heap pointer. toNPVariant uses it to give the
// plug-in back its own object when the script passes a proxy. Both maps change together.
std::unordered_map<void*, NPObject*> g_pluginOf;

// Script values held by the plug-in: one NPObject each while it is alive.
struct JsObject : NPObject {
  // Stays valid because the stash table "js" references the script object under this JsObject's
  // address. Without that entry the collector could free it while the plug-in still holds the
  // NPObject.
  void* heapptr = nullptr;
};
// Keyed by the script object's heap pointer, and holds no reference of its own, so the plug-in's
// last release still reaches jsDeallocate, which removes the entry.
std::unordered_map<void*, JsObject*> g_npOf;
NPClass g_jsClass;

struct Timer {
  Clock::time_point due;
  // 0 is a valid repeat interval, so the test for a repeating timer is >= 0.
  long intervalMs;  // -1 for a one-shot timer
};
// Ordered by id, and ids only grow, so iteration gives the order in which timers were set;
// runDueTimers builds on that. The function and its arguments are in the stash table "timers"
// under the same id, and both entries must be dropped together.
std::map<int, Timer> g_timers;
int g_nextTimer = 1;

// The value is duplicated above the table, since the put consumes its operand: [value stash table
// value] becomes [value stash table], and the final pop takes all three. A caller that still needs
// the value must duplicate it first. The table must already exist, which startScript sees to.
void stashPut(const char* table, const std::string& key) {  // [value] -> []
  duk_push_heap_stash(g_ctx);
  duk_get_prop_string(g_ctx, -1, table);
  duk_dup(g_ctx, -3);
  duk_put_prop_string(g_ctx, -2, key.c_str());
  duk_pop_3(g_ctx);
}

void stashDelete(const char* table, const std::string& key) {
  duk_push_heap_stash(g_ctx);
  duk_get_prop_string(g_ctx, -1, table);
  duk_del_prop_string(g_ctx, -1, key.c_str());
  duk_pop_2(g_ctx);
}

// The replace writes the value over the stash slot, [stash table value] to [value table], so one
// pop leaves just the value. A missing key yields undefined.
void stashGet(const char* table, const std::string& key) {  // [] -> [value]
  duk_push_heap_stash(g_ctx);
  duk_get_prop_string(g_ctx, -1, table);
  duk_get_prop_string(g_ctx, -1, key.c_str());
  duk_replace(g_ctx, -3);
  duk_pop(g_ctx);
}

// An object's address is a unique key only while the object lives, so stash entries keyed this way
// have to go before the address can be reused. The window handles shown to the script use the same
// text form.
std::string ptrKey(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

void pushPluginObject(duk_context* ctx, NPObject* o);

// Pushes one value and leaves v with its owner. Strings are copied into the heap and objects are
// kept alive by the value stack or their proxy, so the caller may release v right after.
void pushNPVariant(duk_context* ctx, const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Void: duk_push_undefined(ctx); break;
    case NPVariantType_Null: duk_push_null(ctx); break;
    case NPVariantType_Bool: duk_push_boolean(ctx, v.value.boolValue); break;
    case NPVariantType_Int32: duk_push_int(ctx, v.value.intValue); break;
    case NPVariantType_Double: duk_push_number(ctx, v.value.doubleValue); break;
    case NPVariantType_String:
      // The length is passed explicitly because an NPString need not end in a zero byte and may
      // contain some.
      duk_push_lstring(ctx, v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Characters : "",
                       v.value.stringValue.UTF8Length);
      break;
    case NPVariantType_Object: {
      NPObject* o = v.value.objectValue;
      // An object of our own class is unwrapped to the script value it stands for, so a script
      // object that went through the plug-in comes back identical, not as a proxy around a
      // wrapper.
      if (!o) duk_push_null(ctx);
      else if (o->_class == &g_jsClass) duk_push_heapptr(ctx, static_cast<JsObject*>(o)->heapptr);
      else pushPluginObject(ctx, o);
      break;
    }
  }
}

// The script value at idx as an NPVariant that the caller owns.
void toNPVariant(duk_context* ctx, duk_idx_t idx, NPVariant& out) {
  // Undefined, and the types with no case below, such as buffers and pointers, leave this Void in
  // place.
  VOID_TO_NPVARIANT(out);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NULL: NULL_TO_NPVARIANT(out); break;
    case DUK_TYPE_BOOLEAN: BOOLEAN_TO_NPVARIANT(duk_get_boolean(ctx, idx), out); break;
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      // Whole numbers in int32 range go out as Int32, the rest as Double: 3.0 gives Int32 3, while
      // 3.5 and 2147483648 stay Double. NaN fails the first comparison and infinity the range
      // test. Negative zero stays Double because an integer would lose its sign.
      if (d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX && !(d == 0 && std::signbit(d)))
        INT32_TO_NPVARIANT(static_cast<int32_t>(d), out);
      else
        DOUBLE_TO_NPVARIANT(d, out);
      break;
    }
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, idx, &n);
      // Allocated with the browser's allocator because the receiver frees it through the browser
      // functions. The extra byte is a terminator that the variant's length does not count: "abc"
      // takes 4 bytes and reports 3.
      auto* copy = static_cast<NPUTF8*>(MemAlloc(static_cast<uint32_t>(n + 1)));
      std::memcpy(copy, s, n);
      copy[n] = 0;
      STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(n), out);
      break;
    }
    case DUK_TYPE_OBJECT: {
      void* hp = duk_get_heapptr(ctx, idx);
      // A proxy is unwrapped to the plug-in's own object, and a script object already handed out
      // reuses its JsObject, so the plug-in can compare pointers for identity. Each path leaves
      // the caller one reference to release.
      if (auto p = g_pluginOf.find(hp); p != g_pluginOf.end()) {
        OBJECT_TO_NPVARIANT(RetainObject(p->second), out);
      } else if (auto j = g_npOf.find(hp); j != g_npOf.end()) {
        OBJECT_TO_NPVARIANT(RetainObject(j->second), out);
      } else {
        // The creation reference passes to the caller, so nothing is retained here. The instance
        // named as owner is the first element's, whichever plug-in receives the object.
        auto* o = static_cast<JsObject*>(CreateObject(page().elements.empty() ? nullptr : &page().elements[0]->npp, &g_jsClass));
        o->heapptr = hp;
        // Duplicated before anything else is pushed, so a negative idx such as -1 still means the
        // same value. stashPut then consumes the duplicate.
        duk_dup(ctx, idx);
        stashPut("js", ptrKey(o));
        g_npOf[hp] = o;
        OBJECT_TO_NPVARIANT(o, out);
      }
      break;
    }
    default: break;
  }
}

// The outcome of a call into the plug-in: false with g_err set when the
// plug-in failed or set an exception.
bool pluginCallDone(bool ok) {
  // The exception is taken first and wins over the return value: a plug-in that sets one and still
  // returns true counts as failed, and its message becomes the script error.
  std::string msg;
  if (TakeException(msg)) {
    g_err = msg;
    return false;
  }
  if (!ok) g_err = "Error calling method on NPObject";
  return ok;
}

// Does not return, since duk_throw unwinds to the nearest protected call. The message is copied
// into the error object, so g_err may be overwritten afterwards.
duk_ret_t raise(duk_context* ctx) {
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", g_err.c_str());
  return duk_throw(ctx);
}

// The object pointer sits under a hidden symbol, which script code cannot reach by an ordinary
// property name. Traps find it on their handler, which is their this; methods find it on the
// function itself, so they work whatever this the script calls them with.
NPObject* boundObject(duk_context* ctx, bool fromThis) {
  if (fromThis) duk_push_this(ctx);
  else duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("np"));
  auto* o = static_cast<NPObject*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return o;
}

// Calls a method of a plug-in object with the script arguments 0..top-1 and
// pushes the result.
bool invokePlugin(duk_context* ctx, NPObject* o, NPIdentifier id) {
  // The whole frame is taken as arguments, so a caller must pop its own temporaries first, as
  // pluginMethod does.
  duk_idx_t n = duk_get_top(ctx);
  std::vector<NPVariant> args(static_cast<size_t>(n));
  for (duk_idx_t i = 0; i < n; ++i) toNPVariant(ctx, i, args[i]);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  bool ok = o->_class->invoke && o->_class->invoke(o, id, args.data(), static_cast<uint32_t>(n), &result);
  // Released whether or not the call worked: the plug-in was lent the arguments and must retain
  // what it wants to keep.
  for (auto& a : args) ReleaseVariant(a);
  if (!pluginCallDone(ok)) {
    ReleaseVariant(result);
    return false;
  }
  // The push comes before the release, since the release may free the string or object that the
  // variant points to.
  pushNPVariant(ctx, result);
  ReleaseVariant(result);
  return true;
}

duk_ret_t pluginMethod(duk_context* ctx) {
  NPObject* o = boundObject(ctx, false);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("name"));
  NPIdentifier id = StringIdentifier(duk_get_string(ctx, -1));
  duk_pop_2(ctx);
  if (!invokePlugin(ctx, o, id)) return raise(ctx);
  return 1;
}

// Proxy traps of a plug-in object (this = the handler, which holds the object).
bool getFromPlugin(duk_context* ctx, NPObject* o, const char* key) {
  NPIdentifier id = StringIdentifier(key);
  // Methods are asked for first, so a name that the plug-in reports as both method and property
  // reads as a function. Each read builds a new function object, so o.f === o.f is false.
  if (o->_class->hasMethod && o->_class->hasMethod(o, id)) {
    duk_push_c_function(ctx, pluginMethod, DUK_VARARGS);
    duk_push_pointer(ctx, o);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("np"));
    duk_push_string(ctx, key);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("name"));
    // The method keeps its object alive as long as the script holds it.
    duk_push_heapptr(ctx, g_proxyOf[o]);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("owner"));
    // Passing true still checks for an exception, which the plug-in may have set inside hasMethod.
    // The same holds for an unknown member, which otherwise reads as undefined, as on a plain
    // script object.
    return pluginCallDone(true);
  }
  if (!(o->_class->hasProperty && o->_class->hasProperty(o, id))) {
    duk_push_undefined(ctx);
    return pluginCallDone(true);
  }
  NPVariant v;
  VOID_TO_NPVARIANT(v);
  bool ok = o->_class->getProperty && o->_class->getProperty(o, id, &v);
  if (!pluginCallDone(ok)) {
    ReleaseVariant(v);
    return false;
  }
  pushNPVariant(ctx, v);
  ReleaseVariant(v);
  return true;
}

duk_ret_t trapGet(duk_context* ctx) {
  // Duktape symbols also count as strings, so they need their own test. Plug-in identifiers have
  // no form for them, and the script reads undefined.
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
  NPObject* o = boundObject(ctx, true);
  if (!getFromPlugin(ctx, o, duk_get_string(ctx, 1))) return raise(ctx);
  return 1;
}

bool setOnPlugin(duk_context* ctx, NPObject* o, const char* key) {
  NPVariant v;
  // The trap receives (target, key, value, receiver), so the new value is at index 2.
  toNPVariant(ctx, 2, v);
  bool ok = o->_class->setProperty && o->_class->setProperty(o, StringIdentifier(key), &v);
  ReleaseVariant(v);
  return pluginCallDone(ok);
}

duk_ret_t trapSet(duk_context* ctx) {
  // Returning 0 gives undefined, which the engine takes as a refused assignment: a symbol key is
  // not stored, and strict code gets a TypeError.
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
  NPObject* o = boundObject(ctx, true);
  if (!setOnPlugin(ctx, o, duk_get_string(ctx, 1))) return raise(ctx);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t trapHas(duk_context* ctx) {
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
  NPObject* o = boundObject(ctx, true);
  NPIdentifier id = StringIdentifier(duk_get_string(ctx, 1));
  bool has = (o->_class->hasMethod && o->_class->hasMethod(o, id)) ||
             (o->_class->hasProperty && o->_class->hasProperty(o, id));
  duk_push_boolean(ctx, has);
  return 1;
}

bool removeFromPlugin(NPObject* o, const char* key) {
  bool ok = o->_class->removeProperty && o->_class->removeProperty(o, StringIdentifier(key));
  return pluginCallDone(ok);
}

duk_ret_t trapDelete(duk_context* ctx) {
  if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
  NPObject* o = boundObject(ctx, true);
  if (!removeFromPlugin(o, duk_get_string(ctx, 1))) return raise(ctx);
  duk_push_true(ctx);
  return 1;
}

// The member names of a plug-in object as a script array.
bool keysOfPlugin(duk_context* ctx, NPObject* o) {
  NPIdentifier* ids = nullptr;
  uint32_t count = 0;
  // structVersion is tested before enumerate is read, because a class built for an older version
  // has a shorter struct without that field. Such a class makes listing its keys a script error,
  // not an empty list.
  bool ok = o->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && o->_class->enumerate &&
            o->_class->enumerate(o, &ids, &count);
  if (!pluginCallDone(ok)) {
    if (ids) std::free(ids);
    return false;
  }
  duk_push_array(ctx);
  for (uint32_t i = 0; i < count; ++i) {
    duk_push_string(ctx, IdentifierString(ids[i]).c_str());
    duk_put_prop_index(ctx, -2, i);
  }
  if (ids) std::free(ids);  // NPN_MemAlloc is malloc here
  return true;
}

// The member names, also kept on the proxy's target as enumerable own
// properties: the engine takes a key of ownKeys as enumerable (Object.keys,
// for-in) only when the target has it so, as a browser lists a plug-in's
// members. The other traps answer every access, so the target's values are
// never seen.
duk_ret_t trapOwnKeys(duk_context* ctx) {
  NPObject* o = boundObject(ctx, true);
  if (!keysOfPlugin(ctx, o)) return raise(ctx);  // [target keys]
  // Stack here: target at 0, the new key array at 1, the enumerator at 2. With a and b on the
  // target and a and c from the plug-in, this loop deletes b and the next one adds c.
  duk_enum(ctx, 0, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
  while (duk_next(ctx, -1, 0)) {  // members that are gone leave the target
    bool listed = false;
    for (duk_uarridx_t i = 0, n = (duk_uarridx_t)duk_get_length(ctx, 1); i < n && !listed; ++i) {
      duk_get_prop_index(ctx, 1, i);
      listed = duk_strict_equals(ctx, -1, -2) != 0;
      duk_pop(ctx);
    }
    // duk_del_prop consumes the key, so the pop is needed only when the key stays; either way the
    // enumerator is back on top for duk_next.
    if (!listed) duk_del_prop(ctx, 0);
    else duk_pop(ctx);
  }
  duk_pop(ctx);
  for (duk_uarridx_t i = 0, n = (duk_uarridx_t)duk_get_length(ctx, 1); i < n; ++i) {
    duk_get_prop_index(ctx, 1, i);
    duk_push_undefined(ctx);
    duk_put_prop(ctx, 0);
  }
  // The stack is back to [target keys], so the array is what the trap returns.
  return 1;
}

void pushPluginObject(duk_context* ctx, NPObject* o) {
  if (auto it = g_proxyOf.find(o); it != g_proxyOf.end()) {
    duk_push_heapptr(ctx, it->second);
    return;
  }
  // This reference backs the raw pointer in the handler and both maps. endScript gives it back, so
  // an object once shown to the page lives until then, even if the script has dropped it.
  RetainObject(o);
  duk_push_object(ctx);  // target
  duk_push_object(ctx);  // handler
  duk_push_pointer(ctx, o);
  duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("np"));
  const struct {
    const char* name;
    duk_c_function fn;
    duk_idx_t nargs;
  } traps[] = {{"get", trapGet, 3}, {"set", trapSet, 4}, {"has", trapHas, 2}, {"deleteProperty", trapDelete, 2},
                {"ownKeys", trapOwnKeys, 1}};
  for (const auto& t : traps) {
    duk_push_c_function(ctx, t.fn, t.nargs);
    duk_put_prop_string(ctx, -2, t.name);
  }
  // Replaces [target handler] with the proxy. The duplicate below goes to the stash and the
  // original stays on the stack as the result.
  duk_push_proxy(ctx, 0);
  void* hp = duk_get_heapptr(ctx, -1);
  duk_dup_top(ctx);
  stashPut("plugin", ptrKey(o));
  g_proxyOf[o] = hp;
  g_pluginOf[hp] = o;
}

// Script helpers compiled once, called protected from the NPClass below.
const char* const kHelpers =
    "({get: function (o, k) { return o[k]; },"
    "  set: function (o, k, v) { o[k] = v; },"
    "  del: function (o, k) { return delete o[k]; },"
    "  has: function (o, k) { return k in o; },"
    "  isFn: function (o, k) { return typeof o[k] === 'function'; },"
    "  keys: function (o) { return Object.keys(o); }})";

// Calls helper `name` with the object and `extra` values already pushed after
// it; leaves the result (or undefined after a reported error) on the stack.
bool callHelper(NPObject* self, const char* name, int extra) {
  duk_context* ctx = g_ctx;
  stashGet("helpers", "h");
  duk_get_prop_string(ctx, -1, name);
  duk_remove(ctx, -2);                        // [extras... fn]
  // With "set" and extra = 2 the stack goes from [k v fn] to [fn k v], and after the object is
  // pushed and moved, to [fn obj k v], the argument order of the helpers. The call replaces all of
  // it with one value, so callers pop once on success and failure alike.
  duk_insert(ctx, -(extra + 1));              // [fn extras...]
  duk_push_heapptr(ctx, static_cast<JsObject*>(self)->heapptr);
  duk_insert(ctx, -(extra + 1));              // [fn obj extras...]
  if (duk_pcall(ctx, extra + 1) != DUK_EXEC_SUCCESS) {
    reportScriptError(ctx, "in a script object used by the plug-in");
    duk_pop(ctx);
    duk_push_undefined(ctx);
    return false;
  }
  return true;
}

void pushKey(NPIdentifier id) {
  if (IdentifierIsString(id)) duk_push_string(g_ctx, IdentifierString(id).c_str());
  else duk_push_int(g_ctx, IdentifierInt(id));
}

// Unlike the browser functions, a use off the browser thread is refused here as well as reported,
// because a Duktape heap must not be entered by two threads at once.
bool live() {
  if (!OnBrowserThread()) std::fprintf(stderr, "page-host: script object used off the browser thread\n");
  return g_ctx != nullptr && OnBrowserThread();
}

// heapptr is still null here; toNPVariant fills it in straight after CreateObject returns.
NPObject* jsAllocate(NPP, NPClass*) { return new JsObject(); }

void jsDeallocate(NPObject* npobj) {
  auto* o = static_cast<JsObject*>(npobj);
  // Runs on the plug-in's last release, which may come after endScript; then only the C++ object
  // is left to delete. While the heap lives, both entries must go: a stale one in g_npOf would
  // match a later script object at the same address and hand out a deleted JsObject.
  if (g_ctx) {
    g_npOf.erase(o->heapptr);
    stashDelete("js", ptrKey(o));
  }
  delete o;
}

bool jsHasMethod(NPObject* o, NPIdentifier id) {
  if (!live()) return false;
  pushKey(id);
  // The helper reads the property to learn its type, so a getter on the script object runs here
  // too. A getter that throws is reported and counts as no method.
  bool r = callHelper(o, "isFn", 1) && duk_to_boolean(g_ctx, -1);
  duk_pop(g_ctx);
  return r;
}

bool jsHasProperty(NPObject* o, NPIdentifier id) {
  if (!live()) return false;
  pushKey(id);
  bool r = callHelper(o, "has", 1) && duk_to_boolean(g_ctx, -1);
  duk_pop(g_ctx);
  return r;
}

bool jsGetProperty(NPObject* o, NPIdentifier id, NPVariant* result) {
  // Set before the first return, so the plug-in can release the result even when the call is
  // refused.
  VOID_TO_NPVARIANT(*result);
  if (!live()) return false;
  pushKey(id);
  bool r = callHelper(o, "get", 1);
  if (r) toNPVariant(g_ctx, -1, *result);
  duk_pop(g_ctx);
  return r;
}

bool jsSetProperty(NPObject* o, NPIdentifier id, const NPVariant* value) {
  if (!live()) return false;
  pushKey(id);
  // Key first, then value: callHelper passes them on in the order they were pushed.
  pushNPVariant(g_ctx, *value);
  bool r = callHelper(o, "set", 2);
  duk_pop(g_ctx);
  return r;
}

bool jsRemoveProperty(NPObject* o, NPIdentifier id) {
  if (!live()) return false;
  pushKey(id);
  bool r = callHelper(o, "del", 1);
  duk_pop(g_ctx);
  return r;
}

bool jsEnumerate(NPObject* o, NPIdentifier** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  if (!live()) return false;
  if (!callHelper(o, "keys", 0)) {
    duk_pop(g_ctx);
    return false;
  }
  // Object.keys lists own enumerable names as strings, so the indexes of an array come out as
  // string identifiers "0", "1" and so on.
  auto n = static_cast<uint32_t>(duk_get_length(g_ctx, -1));
  // An object without keys succeeds with a null array and a count of 0. Otherwise the array passes
  // to the caller, who frees it with the browser's memory function.
  if (n) {
    *ids = static_cast<NPIdentifier*>(MemAlloc(n * sizeof(NPIdentifier)));
    for (uint32_t i = 0; i < n; ++i) {
      duk_get_prop_index(g_ctx, -1, i);
      (*ids)[i] = StringIdentifier(duk_get_string(g_ctx, -1));
      duk_pop(g_ctx);
    }
  }
  *count = n;
  duk_pop(g_ctx);
  return true;
}

// Calls [fn this] with the arguments; the result goes into *result.
bool callScript(duk_context* ctx, const NPVariant* args, uint32_t n, NPVariant* result, bool construct) {
  for (uint32_t i = 0; i < n; ++i) pushNPVariant(ctx, args[i]);
  // duk_pnew expects [fn args...] with no this, so jsConstruct pushes just the function, while the
  // two other callers push a this value as well. Either call leaves one value, the result or the
  // error, for the code below to pop.
  int rc = construct ? duk_pnew(ctx, static_cast<duk_idx_t>(n)) : duk_pcall_method(ctx, static_cast<duk_idx_t>(n));
  if (rc != DUK_EXEC_SUCCESS) {
    reportScriptError(ctx, "in a script function called by the plug-in");
    duk_pop(ctx);
    return false;
  }
  toNPVariant(ctx, -1, *result);
  duk_pop(ctx);
  return true;
}

bool jsInvoke(NPObject* o, NPIdentifier id, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!live()) return false;
  duk_push_heapptr(g_ctx, static_cast<JsObject*>(o)->heapptr);
  pushKey(id);
  // The object pushed first stays below the key to serve as this. After the helper the stack is
  // [obj value], hence two pops on failure and the swap on success.
  if (!callHelper(o, "get", 1) || !duk_is_callable(g_ctx, -1)) {
    duk_pop_2(g_ctx);
    return false;
  }
  duk_swap_top(g_ctx, -2);  // [fn this]
  return callScript(g_ctx, args, n, result, false);
}

bool jsInvokeDefault(NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!live()) return false;
  duk_push_heapptr(g_ctx, static_cast<JsObject*>(o)->heapptr);
  if (!duk_is_callable(g_ctx, -1)) {
    duk_pop(g_ctx);
    return false;
  }
  // Undefined as this: a non-strict function then sees the global object, as in a plain call.
  duk_push_undefined(g_ctx);
  return callScript(g_ctx, args, n, result, false);
}

bool jsConstruct(NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!live()) return false;
  duk_push_heapptr(g_ctx, static_cast<JsObject*>(o)->heapptr);
  return callScript(g_ctx, args, n, result, true);
}

// Globals.

duk_ret_t consoleLog(duk_context* ctx) {
  duk_idx_t n = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i) std::printf("%s%s", i ? " " : "", duk_safe_to_string(ctx, i));
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

duk_ret_t getElementById(duk_context* ctx) {
  Element* e = page().find(duk_safe_to_string(ctx, 0));
  // An element whose plug-in offers no scriptable object gives null, just like an unknown id.
  if (e && e->scriptable) pushPluginObject(ctx, e->scriptable);
  else duk_push_null(ctx);
  return 1;
}

int addTimer(long ms, bool repeat) {
  int id = g_nextTimer++;
  // The clamp also protects the -1 marker: setInterval(f, -5) is stored with interval 0 and
  // repeats, whereas -5 would fail the >= 0 test in runDueTimers and fire once.
  if (ms < 0) ms = 0;
  g_timers[id] = Timer{Clock::now() + std::chrono::milliseconds(ms), repeat ? ms : -1};
  return id;
}

duk_ret_t startTimer(duk_context* ctx, bool repeat) {
  duk_idx_t n = duk_get_top(ctx);
  if (!duk_is_callable(ctx, 0)) {
    g_err = "setTimeout needs a function";
    return raise(ctx);
  }
  // Converted before the timer is registered, since a valueOf that throws leaves this function at
  // once and would otherwise strand a timer with no function in the stash.
  long ms = n > 1 ? static_cast<long>(duk_to_number(ctx, 1)) : 0;
  int id = addTimer(ms, repeat);
  // [fn, ms, args...] -> stash "timers"[id] = [fn, args...]
  duk_push_array(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_index(ctx, -2, 0);
  // setTimeout(f, 10, "a", "b") has n = 4: arguments 2 and 3 go to indexes 1 and 2, giving [f,
  // "a", "b"]. The delay is left out.
  for (duk_idx_t i = 2; i < n; ++i) {
    duk_dup(ctx, i);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i - 1));
  }
  stashPut("timers", std::to_string(id));
  duk_push_int(ctx, id);
  return 1;
}

duk_ret_t setTimeoutFn(duk_context* ctx) { return startTimer(ctx, false); }
duk_ret_t setIntervalFn(duk_context* ctx) { return startTimer(ctx, true); }

duk_ret_t clearTimerFn(duk_context* ctx) {
  int id = duk_to_int(ctx, 0);
  // An unknown id, or a one-shot timer that is already running, is no longer in the map and is
  // ignored. An interval may clear itself from its own callback, since runDueTimers keeps the
  // function on the value stack for the call.
  if (g_timers.erase(id)) stashDelete("timers", std::to_string(id));
  return 0;
}

duk_ret_t hostDone(duk_context* ctx) {
  page().status = duk_get_top(ctx) > 0 ? duk_to_int(ctx, 0) : 0;
  // Does not stop the running script; runDueTimers sees the flag once the current callback returns
  // and skips the remaining due timers.
  page().finished = true;
  return 0;
}

// The element named by argument 0, else the first.
Element* elementArgument(duk_context* ctx) {
  // An id that matches no element gives null and does not fall back to the first, so a mistyped id
  // makes the host function do nothing or answer null.
  if (duk_get_top(ctx) > 0 && !duk_is_undefined(ctx, 0)) return page().find(duk_safe_to_string(ctx, 0));
  return page().elements.empty() ? nullptr : page().elements[0].get();
}

duk_ret_t hostDestroyPlugin(duk_context* ctx) {
  Element* e = elementArgument(ctx);
  if (e && page().destroyPlugin) page().destroyPlugin(*e);
  return 0;
}

duk_ret_t hostWindowHandle(duk_context* ctx) {
  Element* e = elementArgument(ctx);
  if (e && e->window.window) duk_push_string(ctx, ptrKey(e->window.window).c_str());
  else duk_push_null(ctx);
  return 1;
}

duk_ret_t hostBrowserWindow(duk_context* ctx) {
  if (page().browserWindow) duk_push_string(ctx, ptrKey(page().browserWindow).c_str());
  else duk_push_null(ctx);
  return 1;
}

duk_ret_t hostLiveObjects(duk_context* ctx) {
  duk_push_int(ctx, LiveObjectCount());
  return 1;
}

duk_ret_t hostGc(duk_context* ctx) {
  duk_gc(ctx, 0);
  // The second pass picks up objects that the first could not free yet, such as those whose
  // finalizers ran in it.
  duk_gc(ctx, 0);
  return 0;
}

// Expects the object that receives the function on top of the stack. With DUK_VARARGS the function
// sees the real argument count in duk_get_top, which the optional arguments rely on; a fixed nargs
// pads or cuts the arguments to that number.
void putFunction(const char* name, duk_c_function fn, duk_idx_t nargs) {
  duk_push_c_function(g_ctx, fn, nargs);
  duk_put_prop_string(g_ctx, -2, name);
}

// Reached by errors thrown outside any protected call. Duktape requires that this handler not
// return, hence the abort.
void fatalHandler(void*, const char* msg) {
  std::fprintf(stderr, "page-host: script engine failure: %s\n", msg ? msg : "");
  std::abort();
}

// The script position of an error: the first frame of its stack that is in a
// script (frames of the engine's and our own C code are skipped), else the
// error's own fileName and lineNumber.
std::string scriptPosition(duk_context* ctx) {
  std::string stack;
  duk_get_prop_string(ctx, -1, "stack");
  if (duk_is_string(ctx, -1)) stack = duk_get_string(ctx, -1);
  duk_pop(ctx);
  std::istringstream lines(stack);
  for (std::string l; std::getline(lines, l);) {
    // For a frame "at f (page.js:12)" pos is "page.js:12" and file is "page.js", so pos is
    // returned. A frame in "script.cpp:359" is skipped for its suffix, and one with empty
    // parentheses for its missing colon.
    auto open = l.rfind('('), close = l.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string pos = l.substr(open + 1, close - open - 1);
    auto colon = pos.rfind(':');
    if (colon == std::string::npos) continue;
    std::string file = pos.substr(0, colon);
    auto endsWith = [&](const char* suffix) {
      size_t n = std::strlen(suffix);
      return file.size() >= n && file.compare(file.size() - n, n, suffix) == 0;
    };
    if (endsWith(".c") || endsWith(".cpp") || endsWith(".h")) continue;
    return pos;
  }
  std::string file = "?", line = "?";
  duk_get_prop_string(ctx, -1, "fileName");
  if (duk_is_string(ctx, -1)) file = duk_get_string(ctx, -1);
  duk_pop(ctx);
  duk_get_prop_string(ctx, -1, "lineNumber");
  if (duk_is_number(ctx, -1)) line = std::to_string(duk_get_int(ctx, -1));
  duk_pop(ctx);
  return file + ":" + line;
}

}  // namespace

duk_context* scriptContext() { return g_ctx; }

// Expects the error on top of the stack and leaves it there for the caller to pop. Each report
// raises uncaughtErrors.
void reportScriptError(duk_context* ctx, const char* where) {
  ++page().uncaughtErrors;
  std::string pos = duk_is_error(ctx, -1) ? scriptPosition(ctx) : "?:?";
  // duk_safe_to_string converts its stack slot in place, so it works on a copy. It also copes with
  // an error whose own toString throws.
  duk_dup(ctx, -1);
  std::string text = duk_safe_to_string(ctx, -1);
  duk_pop(ctx);
  std::fprintf(stderr, "%s: script error %s: %s\n", pos.c_str(), where, text.c_str());
}

bool startScript() {
  g_ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatalHandler);
  if (!g_ctx) return false;
  // The fields are positional, in the order of NPClass; the null is invalidate. The address of
  // g_jsClass is also the mark by which pushNPVariant knows our own objects.
  g_jsClass = NPClass{NP_CLASS_STRUCT_VERSION, jsAllocate,   jsDeallocate,  nullptr,        jsHasMethod,
                      jsInvoke,                jsInvokeDefault, jsHasProperty, jsGetProperty, jsSetProperty,
                      jsRemoveProperty,        jsEnumerate,  jsConstruct};
  duk_push_heap_stash(g_ctx);
  // These tables must exist before any stash helper runs, including the stashPut of the helpers
  // just below.
  for (const char* table : {"plugin", "js", "timers", "helpers"}) {
    duk_push_object(g_ctx);
    duk_put_prop_string(g_ctx, -2, table);
  }
  duk_pop(g_ctx);
  duk_eval_string(g_ctx, kHelpers);
  stashPut("helpers", "h");

  duk_push_global_object(g_ctx);
  // The global object is stored in itself, so window.x and a plain x name the same variable.
  duk_push_global_object(g_ctx);
  duk_put_prop_string(g_ctx, -2, "window");
  duk_push_object(g_ctx);
  putFunction("log", consoleLog, DUK_VARARGS);
  putFunction("error", consoleLog, DUK_VARARGS);
  duk_put_prop_string(g_ctx, -2, "console");
  duk_push_object(g_ctx);
  putFunction("getElementById", getElementById, 1);
  duk_put_prop_string(g_ctx, -2, "document");
  putFunction("setTimeout", setTimeoutFn, DUK_VARARGS);
  putFunction("setInterval", setIntervalFn, DUK_VARARGS);
  putFunction("clearTimeout", clearTimerFn, 1);
  putFunction("clearInterval", clearTimerFn, 1);
  duk_push_object(g_ctx);
  putFunction("done", hostDone, DUK_VARARGS);
  putFunction("destroyPlugin", hostDestroyPlugin, DUK_VARARGS);
  putFunction("windowHandle", hostWindowHandle, DUK_VARARGS);
  putFunction("browserWindow", hostBrowserWindow, 0);
  putFunction("liveObjects", hostLiveObjects, 0);
  putFunction("gc", hostGc, 0);
  duk_put_prop_string(g_ctx, -2, "host");
  duk_pop(g_ctx);
  return true;
}

void publishPluginElements() {
  // Each plug-in element is also a global of its id, as browsers offer.
  if (!g_ctx) return;
  duk_push_global_object(g_ctx);
  for (auto& e : page().elements) {
    if (!e->scriptable) continue;
    pushPluginObject(g_ctx, e->scriptable);
    duk_put_prop_string(g_ctx, -2, e->id.c_str());
  }
  duk_pop(g_ctx);
}

bool runScriptFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "page-host: cannot read %s\n", path.c_str());
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string src = ss.str();
  duk_push_string(g_ctx, path.c_str());
  // Compiling takes the file name off the stack and leaves a function or an error; the call then
  // replaces the function with a result or an error. So one value is on top in every case, and
  // syntax and run-time errors share one path.
  if (duk_pcompile_lstring_filename(g_ctx, 0, src.data(), src.size()) != 0 ||
      duk_pcall(g_ctx, 0) != DUK_EXEC_SUCCESS) {
    reportScriptError(g_ctx, "while loading the page");
    duk_pop(g_ctx);
    return false;
  }
  duk_pop(g_ctx);
  return true;
}

long runDueTimers() {
  auto now = Clock::now();
  // The ids are collected before any callback runs, since callbacks add and remove timers. A timer
  // set by a callback waits for the next call, even with delay 0, so a page that keeps re-arming
  // itself cannot hold up the event loop.
  std::vector<int> due;
  for (auto& [id, t] : g_timers)
    if (t.due <= now) due.push_back(id);
  // Earliest due first; timers due at the same moment in the order they were set.
  std::stable_sort(due.begin(), due.end(), [](int a, int b) { return g_timers[a].due < g_timers[b].due; });
  for (int id : due) {
    auto it = g_timers.find(id);
    if (it == g_timers.end()) continue;  // cleared by an earlier timer
    stashGet("timers", std::to_string(id));
    bool repeat = it->second.intervalMs >= 0;
    // Rescheduled from the start of this pass and before the callback, so the callback can clear
    // its own interval. The minimum of 1 ms keeps an interval of 0 from being due again at once.
    if (repeat) it->second.due = now + std::chrono::milliseconds(std::max(1L, it->second.intervalMs));
    else g_timers.erase(it);
    duk_idx_t base = duk_get_top(g_ctx) - 1;
    // The array on the value stack keeps the function and arguments alive once the stash entry is
    // gone. For [f, "a", "b"], n is 3: three pushes, undefined slipped in after f as this, and a
    // call with n - 1 = 2 arguments.
    auto n = static_cast<duk_idx_t>(duk_get_length(g_ctx, base));
    for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(g_ctx, base, static_cast<duk_uarridx_t>(i));
    if (!repeat) stashDelete("timers", std::to_string(id));
    duk_push_undefined(g_ctx);
    duk_insert(g_ctx, base + 2);  // [arr fn undefined args...]
    if (duk_pcall_method(g_ctx, n - 1) != DUK_EXEC_SUCCESS) reportScriptError(g_ctx, "in a timer");
    // Drops the array and the call's result or error together, so each timer starts from the same
    // stack height.
    duk_set_top(g_ctx, base);
    if (page().finished) break;
  }
  long next = -1;
  now = Clock::now();
  for (auto& [id, t] : g_timers) {
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count());
    // A timer that fell due while callbacks ran gives 0, not a negative number, which would read
    // as the "no timers" answer of -1.
    ms = std::max(0L, ms);
    if (next < 0 || ms < next) next = ms;
  }
  return next;
}

NPObject* windowObject() {
  if (!g_ctx) return nullptr;
  duk_push_global_object(g_ctx);
  NPVariant v;
  // The global object takes the same path as any script object, so repeated calls return the same
  // JsObject while the plug-in holds it, each time with one more reference.
  toNPVariant(g_ctx, -1, v);
  duk_pop(g_ctx);
  return v.value.objectValue;
}

bool evaluate(const std::string& code, NPVariant* result) {
  if (!g_ctx) return false;
  // On failure the error is reported and *result is left as the caller set it.
  if (duk_peval_lstring(g_ctx, code.data(), code.size()) != 0) {
    reportScriptError(g_ctx, "in code evaluated by the plug-in");
    duk_pop(g_ctx);
    return false;
  }
  toNPVariant(g_ctx, -1, *result);
  duk_pop(g_ctx);
  return true;
}

void endScript() {
  if (!g_ctx) return;
  g_timers.clear();
  // The page lets go of the plug-in's objects, as a browser does when the page
  // is unloaded; the scriptable object was the page's own reference.
  auto proxies = g_proxyOf;
  // The maps are emptied before the releases, and the loop runs over a copy, because a release may
  // run the plug-in's deallocation code, which can come back into this file.
  g_proxyOf.clear();
  g_pluginOf.clear();
  // The heap must still be alive here: a plug-in object that goes away may release script objects
  // it held, and jsDeallocate then edits the stash.
  for (auto& [o, hp] : proxies) ReleaseObject(o);
  for (auto& e : page().elements) {
    if (e->scriptable) ReleaseObject(e->scriptable);
    e->scriptable = nullptr;
  }
  duk_destroy_heap(g_ctx);
  // JsObjects that the plug-in still holds outlive the heap with dangling heap pointers. The null
  // context makes live() refuse their use and lets jsDeallocate skip the stash.
  g_ctx = nullptr;
  g_npOf.clear();
}

}  // namespace pagehost
